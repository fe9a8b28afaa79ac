/*
 * Implements the fingerprint interface for disks reached through the Ostrel sector exchange,
 * passing the key block fixed at construction to every Sector_ call. Commands travel one of three
 * ways: command runs a whole exchange, post writes a command alone, and readState fetches the
 * reply a posted command left pending. List and verify replies become records through
 * FPRecords::handOutSlots. The name commands address a slot's 33-byte entry through a four-byte
 * head built by nameHead.
 */
#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdControlParam.h"

namespace {

// Offset (slot x 33) and length (33) of a slot's name entry, high bytes first.
constexpr uint64_t kNameHeadLen = 4;

// Slot 3 gives offset 3 x 33 = 99 and the head bytes 00 63 00 21.
uint32_t nameHead(const _COSAPI_FPRecord* record, unsigned char* head) {
    if (record->type != COSAPI_FPDATA_INDEX) return COSRet::ARGUMENTBAD;
    // The offset travels in 16 bits.
    if (record->index > 0xFFFF / FPAPI_SectorDisk::kNameEntryLen) return COSRet::ARGUMENTBAD;
    const uint64_t offset = record->index * FPAPI_SectorDisk::kNameEntryLen;
    head[0] = static_cast<unsigned char>(offset >> 8);
    head[1] = static_cast<unsigned char>(offset);
    head[2] = 0x00;
    head[3] = static_cast<unsigned char>(FPAPI_SectorDisk::kNameEntryLen);
    return COSRet::OK;
}

}  // namespace

FPAPI_SectorDisk::FPAPI_SectorDisk(BaseAPIEx_Tulm* sender, const CmdCryptParam* key) : FamilyAPI(sender), m_key(key) {}

FPAPI_SectorDisk::~FPAPI_SectorDisk() = default;

uint32_t FPAPI_SectorDisk::command(void* hDev, void* ctx, uint8_t cmd, const unsigned char* data, uint64_t length,
                                   CmdSet_Ostrel* reply) {
    // Only whole commands carry this control block; post and readState pass none.
    const CmdControlParam wait{1};
    return Sector_Command(m_sender, hDev, ctx, m_key, &wait, cmd, data, length, reply);
}

uint32_t FPAPI_SectorDisk::post(void* hDev, void* ctx, uint8_t cmd, const unsigned char* data, uint64_t length) {
    return Sector_Post(m_sender, hDev, ctx, m_key, cmd, data, length);
}

uint32_t FPAPI_SectorDisk::readState(void* hDev, void* ctx, CmdSet_Ostrel* reply) {
    const uint32_t ret = Sector_Pending(m_sender, hDev, ctx, m_key, reply);
    // Every other status, OK and device errors alike, passes through unchanged.
    return ret == COSRet::DEV_BUSY_READ_AGAIN ? uint32_t(COSRet::DEV_WAITING) : ret;
}

uint32_t FPAPI_SectorDisk::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage*) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // The post goes to the snapshot as a callable instead of being sent here, so FPEnrollSnapshot
    // decides when it runs.
    return m_snapshot.enroll(*this, hDev, ctx, [&] { return post(hDev, ctx, kCmdEnroll, nullptr, 0); });
}

uint32_t FPAPI_SectorDisk::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                            _COSAPI_FPRecord* record) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = readState(hDev, ctx, &reply);
    // Any status but OK, DEV_WAITING included, returns before the snapshot is consulted, so a
    // record is produced only after the disk answered success.
    if (ret != COSRet::OK) return ret;
    return m_snapshot.newRecord(*this, hDev, ctx, record);
}

uint32_t FPAPI_SectorDisk::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return post(hDev, ctx, kCmdVerify, nullptr, 0);
}

uint32_t FPAPI_SectorDisk::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                            _COSAPI_VerifyFPResult* results, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = readState(hDev, ctx, &reply);
    if (ret != COSRet::OK) return ret;
    return FPRecords::handOutSlots(reply.m_inData, reply.m_inDataLen, results, count);
}

uint32_t FPAPI_SectorDisk::abortFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return post(hDev, ctx, kCmdAbort, nullptr, 0);
}

uint32_t FPAPI_SectorDisk::calibrateFP(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // Calibration is a whole exchange rather than a post, so no state read follows it.
    return command(hDev, ctx, kCmdCalibrate, nullptr, 0, &reply);
}

uint32_t FPAPI_SectorDisk::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = command(hDev, ctx, kCmdList, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    return FPRecords::handOutSlots(reply.m_inData, reply.m_inDataLen, records, count);
}

uint32_t FPAPI_SectorDisk::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // A null list sends the delete with an empty payload whatever count says.
    if (records == nullptr) return command(hDev, ctx, kCmdDelete, nullptr, 0, &reply);
    // Each record is checked just before its own delete. An invalid third record therefore returns
    // ARGUMENTBAD after the first two slots are already gone, and a zero count sends nothing and
    // answers OK.
    for (uint64_t i = 0; i < count; ++i) {
        // A slot travels in one byte.
        if (records[i].type != COSAPI_FPDATA_INDEX || records[i].index > kMaxSlot) return COSRet::ARGUMENTBAD;
        const unsigned char slot = static_cast<unsigned char>(records[i].index);
        ret = command(hDev, ctx, kCmdDelete, &slot, 1, &reply);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

uint32_t FPAPI_SectorDisk::writeFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name) {
    uint32_t ret = checkReady(record, name);
    if (ret != COSRet::OK) return ret;
    // 4 head bytes plus 33 entry bytes, zeroed so the unused name bytes after a short name stay 0.
    unsigned char data[kNameHeadLen + kNameEntryLen] = {};
    ret = nameHead(record, data);
    if (ret != COSRet::OK) return ret;
    // The entry holds 32 name bytes.
    const size_t length = strnlen(name, kMaxNameLen + 1);
    if (length > kMaxNameLen) return COSRet::ARGUMENTBAD;
    data[kNameHeadLen] = static_cast<unsigned char>(length);
    memcpy(data + kNameHeadLen + 1, name, length);
    CmdSet_Ostrel reply;
    return command(hDev, ctx, kCmdWriteName, data, sizeof(data), &reply);
}

uint32_t FPAPI_SectorDisk::readNameEntry(const unsigned char* entry, uint64_t entryLen, char* name, uint64_t* length) {
    if (name == nullptr || length == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader reader(entry, entryLen);
    // The reply must hold a full 33-byte entry even when the name is shorter; bytes after the
    // entry are not read.
    if (!reader.need(kNameEntryLen)) return reader.status();
    const uint8_t n = reader.u8();
    if (n > kMaxNameLen) return COSRet::RECEIVE_DATA_INVALID;
    const unsigned char* text = reader.bytes(n);
    if (!reader.ok()) return reader.status();
    // The capacity must cover the terminator, so a 5-byte name needs *length of at least 6; when
    // it is too small, *length keeps its entry value.
    if (*length < uint64_t(n) + 1) return COSRet::BUFFER_TOO_SMALL;
    // An empty name skips the copy and still gets its single terminating zero.
    if (n > 0) memcpy(name, text, n);
    name[n] = '\0';
    *length = uint64_t(n) + 1;
    return COSRet::OK;
}

uint32_t FPAPI_SectorDisk::readFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                      uint64_t* length) {
    uint32_t ret = checkReady(record, name, length);
    if (ret != COSRet::OK) return ret;
    unsigned char head[kNameHeadLen];
    ret = nameHead(record, head);
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    ret = command(hDev, ctx, kCmdReadName, head, sizeof(head), &reply);
    if (ret != COSRet::OK) return ret;
    return readNameEntry(reply.m_inData, reply.m_inDataLen, name, length);
}

uint32_t FPAPI_SectorDisk::getFPVerifyState(void* hDev, void* ctx, const _COSAPI_FPRecord* record, uint8_t* state) {
    uint32_t ret = checkReady(record, state);
    if (ret != COSRet::OK) return ret;
    // The slot goes in the high nibble of the selector.
    if (record->index > kMaxSelector) return COSRet::ARGUMENTBAD;
    const unsigned char selector = static_cast<unsigned char>(record->index << 4);
    CmdSet_Ostrel reply;
    // Sector_VerifiedState receives the command's status, not the reply data, together with state.
    return Sector_VerifiedState(command(hDev, ctx, kCmdVerifyState, &selector, 1, &reply), state);
}
