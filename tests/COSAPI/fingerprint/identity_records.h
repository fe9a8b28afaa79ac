// Records of the identity-record tests: index and data records, identity
// record bytes (slot high, slot low, identity) and stored 64-byte records
// (index records and messages: fp_messages.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "fp_messages.h"

namespace fptest {

using IdBytes = std::vector<uint8_t>;

// The identity of a slot without a record of its own.
inline const IdBytes kDefaultIdentity(32, 0x33);

inline _COSAPI_FPRecord DataRec(const IdBytes& bytes) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    static const uint8_t kNone[1] = {0};
    COSAPI_InitFPRecord_Data(&r, bytes.empty() ? kNone : bytes.data(), bytes.size());
    return r;
}

// A data record with a placeholder byte: asks for identity records.
inline _COSAPI_FPRecord AskData() {
    return DataRec(IdBytes{0});
}

inline IdBytes BytesOf(const _COSAPI_FPRecord& r) {
    return r.type == COSAPI_FPDATA_DATA ? IdBytes(r.data, r.data + r.length) : IdBytes{};
}

inline IdBytes IdentityRecord(uint16_t slot, const IdBytes& uuid) {
    IdBytes b(2 + uuid.size());
    b[0] = static_cast<uint8_t>(slot >> 8);
    b[1] = static_cast<uint8_t>(slot);
    std::copy(uuid.begin(), uuid.end(), b.begin() + 2);
    return b;
}

// The identity bytes of a stored record (at most 60).
inline IdBytes IdentityOfStored(const IdBytes& stored) {
    return IdBytes(stored.begin() + 4, stored.begin() + 4 + std::min<size_t>(stored[3], 60));
}

}  // namespace fptest
