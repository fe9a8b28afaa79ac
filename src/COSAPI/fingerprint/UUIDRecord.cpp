/*
 * Converts between 64-byte stored identity records, the storage commands' range headers and
 * fingerprint records. Reads and writes cover one contiguous range, from the lowest to the highest
 * slot asked for. rangeHeader encodes that range's offset and length, and parseRange cuts records
 * out of a read reply, turning mismatched ones into defaults. composeWrite patches records into a
 * copy of the read range, so slots lying between them are written back unchanged. The remaining
 * helpers translate the two-byte big-endian slot-plus-identity data record and turn an occupancy
 * bitmap into index records.
 */
#include "COSAPI/fingerprint/UUIDRecord.h"

#include <algorithm>
#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"

namespace UUIDRecord {

namespace {

constexpr uint64_t kSlotBytes = 2;  // slot high, slot low in front of an identity

// Reads the header's length field, high byte first: slots 2..4 give 00 C0, which is 192.
uint64_t rangeLength(const unsigned char (&header)[kRangeHeaderLen]) {
    return (static_cast<uint64_t>(header[2]) << 8) | header[3];
}

// Writes only flag, index, uuidLen and the first 32 identity bytes; bytes 32-59 are left as they
// were.
void setDefaultIdentity(uint64_t slot, _UUIDRecord* record) {
    record->flag = 0;
    record->index = static_cast<uint16_t>(slot);
    record->uuidLen = kIdentityLen;
    std::memset(record->uuid, kDefaultByte, kIdentityLen);
}

}  // namespace

void make(uint16_t slot, const unsigned char (&uuid)[kIdentityLen], _UUIDRecord* out) {
    // Zeroing the whole record first makes flag 0 and identity bytes 32-59 zero.
    std::memset(out, 0, sizeof(*out));
    out->index = slot;
    out->uuidLen = kIdentityLen;
    std::memcpy(out->uuid, uuid, kIdentityLen);
}

void makeDefault(uint64_t slot, _UUIDRecord* out) {
    std::memset(out, 0, sizeof(*out));
    setDefaultIdentity(slot, out);
}

void checkStored(uint64_t slot, _UUIDRecord* record) {
    if (record->index != slot || record->uuidLen > kMaxUUIDLen) setDefaultIdentity(slot, record);
}

uint32_t rangeHeader(uint64_t first, uint64_t last, unsigned char (&header)[kRangeHeaderLen]) {
    // first > last is tested before last - first, so the subtraction cannot wrap. The span check
    // allows at most 1023 slots, so length stays at or below 65472. Example: first 2 and last 4
    // give offset 128 (00 80) and length 192 (00 C0).
    if (first > last || first > kMaxFirstSlot || last - first >= kMaxRangeBytes / kRecordSize)
        return COSRet::ARGUMENTBAD;
    const uint64_t offset = first * kRecordSize;
    const uint64_t length = (last - first + 1) * kRecordSize;
    header[0] = static_cast<unsigned char>(offset >> 8);
    header[1] = static_cast<unsigned char>(offset);
    header[2] = static_cast<unsigned char>(length >> 8);
    header[3] = static_cast<unsigned char>(length);
    return COSRet::OK;
}

uint32_t parseRange(const unsigned char* reply, uint64_t replyLen, const std::vector<uint64_t>& slots,
                    std::vector<_UUIDRecord>* out) {
    if (slots.empty()) return COSRet::ARGUMENTBAD;
    // The range runs from the lowest to the highest slot, and the reply must hold it from its
    // first byte. Bytes past the range are ignored.
    const auto bounds = std::minmax_element(slots.begin(), slots.end());
    const uint64_t first = *bounds.first;
    unsigned char header[kRangeHeaderLen];
    uint32_t ret = rangeHeader(first, *bounds.second, header);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply, replyLen);
    const unsigned char* range = r.bytes(rangeLength(header));
    if (range == nullptr) return COSRet::IN_DATA_INVALID;
    return COSAPI_TryAlloc([&] {
        out->reserve(out->size() + slots.size());
        for (uint64_t slot : slots) {
            _UUIDRecord record;
            // Each slot is copied from its place in the range, and a slot listed twice is copied
            // twice. Example: slots 7 and 5 give first 5, so slot 7 comes from bytes 128-191.
            std::memcpy(&record, range + (slot - first) * kRecordSize, kRecordSize);
            checkStored(slot, &record);
            out->push_back(record);
        }
    });
}

uint32_t composeWrite(const unsigned char* reply, uint64_t replyLen, const std::vector<_UUIDRecord>& records,
                      std::vector<unsigned char>* request) {
    if (records.empty()) return COSRet::ARGUMENTBAD;
    const auto bounds = std::minmax_element(
        records.begin(), records.end(), [](const _UUIDRecord& a, const _UUIDRecord& b) { return a.index < b.index; });
    const uint64_t first = bounds.first->index;
    unsigned char header[kRangeHeaderLen];
    uint32_t ret = rangeHeader(first, bounds.second->index, header);
    if (ret != COSRet::OK) return ret;
    const uint64_t rangeLen = rangeLength(header);
    ByteReader r(reply, replyLen);
    const unsigned char* range = r.bytes(rangeLen);
    if (range == nullptr) return COSRet::IN_DATA_INVALID;
    // The request starts as a copy of the stored range, so slots between the records keep their
    // read contents.
    ret = COSAPI_TryAlloc([&] {
        request->assign(header, header + kRangeHeaderLen);
        request->insert(request->end(), range, range + rangeLen);
    });
    if (ret != COSRet::OK) return ret;
    // Every index lies between first and last, so each copy falls inside the range just copied.
    // Slots 5 and 7 land at request bytes 4 and 132, and slot 6 stays as read.
    for (const _UUIDRecord& record : records)
        std::memcpy(request->data() + kRangeHeaderLen + (record.index - first) * kRecordSize, &record, kRecordSize);
    return COSRet::OK;
}

uint32_t fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord* out) {
    if (record == nullptr || out == nullptr || record->type != COSAPI_FPDATA_DATA) return COSRet::ARGUMENTBAD;
    // The record must hold 2 to 62 bytes: two slot bytes plus at most 60 identity bytes, so
    // uuidLen fits its byte.
    if (record->length < kSlotBytes || record->length > kSlotBytes + kMaxUUIDLen) return COSRet::ARGUMENTBAD;
    ByteReader r(record->data, record->length);
    // The slot comes high byte first; the rest, possibly empty, is the identity.
    const uint16_t slot = r.be16();
    uint64_t uuidLen = 0;
    const unsigned char* uuid = r.rest(&uuidLen);
    if (!r.ok()) return COSRet::ARGUMENTBAD;
    std::memset(out, 0, sizeof(*out));
    out->index = slot;
    out->uuidLen = static_cast<uint8_t>(uuidLen);
    if (uuidLen != 0) std::memcpy(out->uuid, uuid, uuidLen);
    return COSRet::OK;
}

uint32_t slotOf(const _COSAPI_FPRecord& record, uint64_t* slot) {
    // An index record passes through unchecked; any other record goes through fpRecord2UUID's
    // checks.
    if (record.type == COSAPI_FPDATA_INDEX) {
        *slot = record.index;
        return COSRet::OK;
    }
    _UUIDRecord identity;
    const uint32_t ret = fpRecord2UUID(&record, &identity);
    if (ret == COSRet::OK) *slot = identity.index;
    return ret;
}

uint32_t uuid2FPRecord(uint64_t slot, const unsigned char* uuid, uint64_t count, _COSAPI_FPRecord* record) {
    if (record == nullptr || uuid == nullptr || count > kMaxUUIDLen) return COSRet::ARGUMENTBAD;
    // Slot 0x0102 gives the bytes 01 02 followed by the identity; only the low 16 bits of slot are
    // kept.
    unsigned char bytes[kSlotBytes + kMaxUUIDLen];
    bytes[0] = static_cast<unsigned char>(slot >> 8);
    bytes[1] = static_cast<unsigned char>(slot);
    if (count != 0) std::memcpy(bytes + kSlotBytes, uuid, count);
    return COSAPI_InitFPRecord_Data(record, bytes, kSlotBytes + count);
}

void quickSort(std::vector<_UUIDRecord>& list, size_t first, size_t last) {
    // last is inclusive. A single position, first past last, or last past the end leaves the list
    // unchanged. std::sort does not keep the order of equal indexes.
    if (first >= last || last >= list.size()) return;
    std::sort(list.begin() + first, list.begin() + last + 1,
              [](const _UUIDRecord& a, const _UUIDRecord& b) { return a.index < b.index; });
}

void quickSort(std::vector<uint64_t>& list, size_t first, size_t last) {
    if (first >= last || last >= list.size()) return;
    std::sort(list.begin() + first, list.begin() + last + 1);
}

uint32_t readBitmap(const unsigned char* bitmap, uint64_t length, _COSAPI_FPRecord* records, uint64_t* count) {
    if (count == nullptr || (bitmap == nullptr && length != 0)) return COSRet::ARGUMENTBAD;
    uint64_t used = 0;
    // Set bits are counted across all bytes first, so a too-small capacity is reported before any
    // record is touched.
    for (uint64_t i = 0; i < length; ++i) used += static_cast<uint64_t>(__builtin_popcount(bitmap[i]));
    if (records != nullptr && *count < used) {
        *count = used;
        return COSRet::BUFFER_TOO_SMALL;
    }
    // With records null only the count is produced. Otherwise every entry up to the count must
    // already hold a record, since its type is read.
    if (records != nullptr) {
        uint64_t n = 0;
        for (uint64_t i = 0; i < length; ++i) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                // Bits are taken lowest first: byte 1 holding 0x05 gives slots 8 and 10.
                if (((bitmap[i] >> bit) & 1) == 0) continue;
                // Template bytes a record held are released; its length word stays.
                if (records[n].type == COSAPI_FPDATA_DATA) COSAPI_FreeFPRecord(&records[n]);
                records[n].type = COSAPI_FPDATA_INDEX;
                records[n].index = i * 8 + bit;
                ++n;
            }
        }
    }
    *count = used;
    return COSRet::OK;
}

}  // namespace UUIDRecord
