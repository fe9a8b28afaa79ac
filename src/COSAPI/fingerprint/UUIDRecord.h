// Identity records of the modules that keep a host-made identity per slot in a
// storage area of 64-byte records (the record of slot s at byte s x 64), and
// the helpers that turn them into fingerprint records and back. Written once
// for every transport; the module families add the exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "COSAPI/COSAPI_Types.h"

// One stored record; the same layout in host memory and in the storage area.
#pragma pack(push, 1)
struct _UUIDRecord {
    uint8_t flag;            // always written 0 by the host
    uint16_t index;          // slot number, low byte first
    uint8_t uuidLen;         // identity bytes used, 0 to 60
    unsigned char uuid[60];  // identity; bytes past uuidLen are 0 in records the host makes
};
#pragma pack(pop)
static_assert(sizeof(_UUIDRecord) == 64, "a stored identity record is 64 bytes");

namespace UUIDRecord {

constexpr uint64_t kRecordSize = sizeof(_UUIDRecord);
constexpr uint8_t kMaxUUIDLen = sizeof(_UUIDRecord::uuid);
constexpr uint8_t kIdentityLen = 32;  // identity bytes of a new enrollment
constexpr uint8_t kDefaultByte = 0x33;
// The storage commands address a range by 16-bit offset and length.
constexpr uint64_t kMaxFirstSlot = 0xFFFF / kRecordSize;  // 1023
constexpr uint64_t kMaxRangeBytes = 0xFFFF;

// A fresh record of slot: flag 0, uuidLen 32, the identity from uuid.
void make(uint16_t slot, const unsigned char (&uuid)[kIdentityLen], _UUIDRecord* out);

// The default record of slot (32 bytes 0x33, zeros after).
void makeDefault(uint64_t slot, _UUIDRecord* out);

// Presents a record read from slot: when it belongs to another slot or its
// uuidLen does not fit, flag, index, uuidLen and identity bytes 0-31 become
// those of the default record (bytes 32-59 keep what was read).
void checkStored(uint64_t slot, _UUIDRecord* record);

// Bytes in front of a storage range: offset and length, high byte first.
constexpr uint64_t kRangeHeaderLen = 4;

// The range header of slots first..last: offset first x 64, length
// (last - first + 1) x 64. ARGUMENTBAD when first is above last or the range
// does not fit the 16-bit fields (first slot above 1023, more than 65,535 bytes).
[[nodiscard]] uint32_t rangeHeader(uint64_t first, uint64_t last, unsigned char (&header)[kRangeHeaderLen]);

// The records of slots, in list order, from a storage reply of the range
// from the lowest to the highest of them; a slot listed twice gets two
// records. ARGUMENTBAD for an empty list or a range rangeHeader refuses;
// IN_DATA_INVALID when the reply is shorter than the range; HOST_MEMORY when
// the list cannot grow.
[[nodiscard]] uint32_t parseRange(const unsigned char* reply, uint64_t replyLen, const std::vector<uint64_t>& slots,
                                  std::vector<_UUIDRecord>* out);

// The request of a storage write: the range header of the records, then the range as the storage reply read it with
// each record put whole at its place, in list order (of two records of one
// slot the later wins). ARGUMENTBAD for an empty list or a range rangeHeader
// refuses; IN_DATA_INVALID when the reply is shorter than the range;
// HOST_MEMORY when the request cannot be made.
[[nodiscard]] uint32_t composeWrite(const unsigned char* reply, uint64_t replyLen,
                                    const std::vector<_UUIDRecord>& records, std::vector<unsigned char>* request);

// Turns an identity record (kind 2: slot high, slot low, 0 to 60 identity
// bytes) into a record. ARGUMENTBAD for a null or other record and for a
// data record outside 2 to 62 bytes.
[[nodiscard]] uint32_t fpRecord2UUID(const _COSAPI_FPRecord* record, _UUIDRecord* out);

// The slot a record names: an index record's index, an identity record's
// slot. ARGUMENTBAD for any other record (fpRecord2UUID's checks).
[[nodiscard]] uint32_t slotOf(const _COSAPI_FPRecord& record, uint64_t* slot);

// Makes record the identity record of slot with count identity bytes.
// ARGUMENTBAD for a null record or identity, or more than 60 bytes.
[[nodiscard]] uint32_t uuid2FPRecord(uint64_t slot, const unsigned char* uuid, uint64_t count,
                                     _COSAPI_FPRecord* record);

// Sort positions first..last of the list, records by index, slots by value.
void quickSort(std::vector<_UUIDRecord>& list, size_t first, size_t last);
void quickSort(std::vector<uint64_t>& list, size_t first, size_t last);

// The slots in use of an index bitmap of any length: bit j of byte i is slot
// 8i + j. Fills records (index records, ascending) when given; count is the
// capacity on entry and the number in use on return. BUFFER_TOO_SMALL (count
// set) when they do not fit.
[[nodiscard]] uint32_t readBitmap(const unsigned char* bitmap, uint64_t length, _COSAPI_FPRecord* records,
                                  uint64_t* count);

}  // namespace UUIDRecord
