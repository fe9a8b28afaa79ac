// Records and messages of the fingerprint tests through the facade.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Biometric.h"

namespace fptest {

// Initializes the whole record before making it an index record for slot; each call returns its
// own copy.
inline _COSAPI_FPRecord IndexRec(uint64_t slot) {
    _COSAPI_FPRecord r;
    COSAPI_InitFPRecord(&r);
    COSAPI_InitFPRecord_Index(&r, slot);
    return r;
}

// The message is initialized first, then its embedded record is set to the slot. The flags default
// to 0, so EnrollOf(12, 3) asks for slot 12 with three presses and no flags.
inline _COSAPI_EnrollFPMessage EnrollOf(uint64_t slot, uint64_t presses, uint8_t f1 = 0, uint8_t f2 = 0,
                                        uint8_t f3 = 0) {
    _COSAPI_EnrollFPMessage m;
    COSAPI_InitEnrollFPMessage(&m);
    COSAPI_InitFPRecord_Index(&m.record, slot);
    m.pressCount = presses;
    m.flag1 = f1;
    m.flag2 = f2;
    m.flag3 = f3;
    return m;
}

// param is stored in verifyParam and defaults to 0.
inline _COSAPI_VerifyFPMessage VerifyOne(uint64_t slot, uint64_t param = 0) {
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&m.record, slot);
    m.verifyParam = param;
    return m;
}

// Keeps the pointer, not a copy, so records must outlive the message. VerifyList(nullptr, 1) is
// built as given, which lets the facade's own checks be tested.
inline _COSAPI_VerifyFPMessage VerifyList(_COSAPI_FPRecord* records, uint64_t count) {
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = COSAPI_VERIFY_LIST;
    m.list.records = records;
    m.list.count = count;
    return m;
}

}  // namespace fptest
