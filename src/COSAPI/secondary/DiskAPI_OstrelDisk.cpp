/*
 * Holds the HID lock packet and the APDU disk bodies. Each APDU disk operation checks its
 * arguments and composes one class-0x80 command, which it runs through apduExchange. apduExchange
 * resets the reply, sends with a zeroed parameter block of the sender's type and maps the status
 * word. Read and write put a big-endian 32-bit offset and length ahead of any data. Both senders'
 * instantiations live here.
 */
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/OstrelDiskDefaults.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMaxExtendedLc = 0xFFFF;

// One APDU through the sender's whole exchange, its status word mapped.
template <class Sender>
uint32_t apduExchange(Sender* sender, void* hDev, void* ctx, const CmdSet_UKeyEx& cmd, CmdSet_UKeyEx* reply) {
    uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    // OstrelExParam picks the parameter block type for each sender, and it is value-initialized so
    // no field is left indeterminate.
    typename OstrelExParam<Sender>::type param{};
    ret = sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &cmd, reply);
    if (ret != COSRet::OK) return ret;
    // A transport success with an error status word still fails here, so callers never have to
    // look at m_sw.
    return RecvParser_SKF::receiveData2COSRet(reply->m_sw);
}

// Most significant byte first: 0x00012345 becomes 00 01 23 45. Bits above 32 are dropped, which is
// why callers refuse values over kMax32 first.
void putBe32(unsigned char* p, uint64_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

}  // namespace

const unsigned char DiskAPI_FPDiskVimba::kLockPacket[11] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00,
                                                            0x00, 0x01, 0xAD, 0x00, 0x00};

DiskAPI_FPDiskVimba::DiskAPI_FPDiskVimba(BaseAPIEx_HIDKey* sender) : FamilyAPI(sender) {}

DiskAPI_FPDiskVimba::~DiskAPI_FPDiskVimba() = default;

uint32_t DiskAPI_FPDiskVimba::lockDisk(void* hDev, void* ctx, uint64_t) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // The reply stays local and is dropped; only the exchange's result is returned, for every lun.
    CmdSet_BinStream reply;
    return FPDiskVimba_Exchange(m_sender, hDev, ctx, kLockPacket, sizeof(kLockPacket), &reply);
}

template <class Sender>
DiskAPI_ApduDisk<Sender>::~DiskAPI_ApduDisk() = default;

template <class Sender>
uint32_t DiskAPI_ApduDisk<Sender>::readBlockData(void* hDev, void* ctx, uint64_t offset, unsigned char* buffer,
                                                 uint64_t length) {
    uint32_t ret = this->checkReady(buffer);
    if (ret != COSRet::OK) return ret;
    // Both values travel in 4 bytes, so, for example, offset 0x100000000 is refused rather than
    // wrapped to 0.
    if (offset > kMax32 || length > kMax32) return COSRet::ARGUMENTBAD;
    unsigned char address[kAddressLen];
    putBe32(address, offset);
    putBe32(address + 4, length);
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    ret = cmd.compose(kClass, kInsRead, 0x00, 0x00, address, sizeof(address));
    if (ret == COSRet::OK) ret = apduExchange(this->m_sender, hDev, ctx, cmd, &reply);
    if (ret != COSRet::OK) return ret;
    // For a 512-byte read, a 600-byte reply is BUFFER_TOO_SMALL and a 500-byte reply is
    // RECEIVE_DATA_INVALID; only exactly 512 bytes are copied.
    if (reply.m_inDataLen > length) return COSRet::BUFFER_TOO_SMALL;
    // All the bytes asked for, or the read failed.
    if (reply.m_inDataLen < length || (length > 0 && reply.m_inData == nullptr)) return COSRet::RECEIVE_DATA_INVALID;
    if (length > 0) memcpy(buffer, reply.m_inData, length);
    return COSRet::OK;
}

template <class Sender>
uint32_t DiskAPI_ApduDisk<Sender>::writeBlockData(void* hDev, void* ctx, uint64_t offset, const unsigned char* data,
                                                  uint64_t length) {
    uint32_t ret = this->checkReady(data);
    if (ret != COSRet::OK) return ret;
    // A zero-length write is refused, whereas readBlockData accepts length 0.
    if (length == 0 || offset > kMax32 || length > kMax32) return COSRet::ARGUMENTBAD;
    // Lc (8 + n) must fit the extended APDU: the serializer's answer, before a buffer is made for it.
    if (length > kMaxExtendedLc - kAddressLen) return COSRet::DATA_LEN_ERROR;
    std::vector<unsigned char> body;
    // The body is allocated through COSAPI_TryAlloc, and its result is checked before any byte is
    // written.
    ret = COSAPI_TryAlloc([&] { body.assign(kAddressLen + length, 0); });
    if (ret != COSRet::OK) return ret;
    putBe32(body.data(), offset);
    putBe32(body.data() + 4, length);
    memcpy(body.data() + kAddressLen, data, length);
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    // For example, offset 16 with 3 data bytes gives the body 00 00 00 10 00 00 00 03 followed by
    // the data, 11 bytes in all.
    ret = cmd.compose(kClass, kInsWrite, 0x00, 0x00, body.data(), body.size());
    if (ret != COSRet::OK) return ret;
    return apduExchange(this->m_sender, hDev, ctx, cmd, &reply);
}

template <class Sender>
uint32_t DiskAPI_ApduDisk<Sender>::getSectorSize(void*, void*, uint64_t* size) {
    // A null size is refused; otherwise the size is 1, because offsets and lengths in read and
    // write count bytes.
    if (size == nullptr) return COSRet::ARGUMENTBAD;
    *size = 1;
    return COSRet::OK;
}

template <class Sender>
uint32_t DiskAPI_ApduDisk<Sender>::getPartitionInfo(void* hDev, void* ctx, _COSAPI_LunInfo* records, uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    // A null list is a size query and gets OK with 1. A list with room for 0 gets BUFFER_TOO_SMALL
    // with 1 written back. The device is not asked in either case.
    if (records == nullptr || *count == 0) {
        const bool sizeOnly = records == nullptr;
        *count = 1;
        return sizeOnly ? uint32_t(COSRet::OK) : uint32_t(COSRet::BUFFER_TOO_SMALL);
    }
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    ret = cmd.compose(kClass, kInsCapacity, 0x00, 0x00, kCapacityLen);
    if (ret == COSRet::OK) ret = apduExchange(this->m_sender, hDev, ctx, cmd, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    // The capacity is the first 4 reply bytes, read big-endian; a shorter reply fails through the
    // reader's status and leaves the records untouched.
    const uint32_t capacity = reader.be32();
    if (!reader.ok()) return reader.status();
    records[0].ulFlags = 0;
    records[0].ulLunWord = 0;
    records[0].ulLunType = kLunType;
    records[0].ullStartSector = 0;
    // The capacity counts bytes, as ullSectorSize 1 states, so the single record covers the whole
    // disk from 0.
    records[0].ullSectorCount = capacity;
    records[0].ullSectorSize = 1;
    *count = 1;
    return COSRet::OK;
}

template <class Sender>
uint32_t DiskAPI_ApduDisk<Sender>::formatDisk(void* hDev, void* ctx, uint64_t) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    // The argument is ignored, and the guard from OstrelDiskDefaults is the command data.
    ret = cmd.compose(kClass, kInsFormat, 0x00, 0x00, OstrelDiskDefaults::kFormatGuard,
                      sizeof(OstrelDiskDefaults::kFormatGuard));
    if (ret != COSRet::OK) return ret;
    return apduExchange(this->m_sender, hDev, ctx, cmd, &reply);
}

// Explicit instantiations matching the header's extern declarations, so these member bodies are
// compiled once, here.
template class DiskAPI_ApduDisk<BaseAPIEx_CommMassEx>;
template class DiskAPI_ApduDisk<BaseAPIEx_DiskQX206>;
