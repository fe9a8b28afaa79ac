// The exchanges that the families of the sector disks (fingerprint, PIN,
// disk and device-management objects) make over a sector sender
// (BaseAPIEx_Tulm and its kinds, BaseAPIEx_ReriVuda):
// - an Ostrel command in the sender's request sector: a whole exchange
//   (write, then the reply, read again while the disk is busy when ctrl says
//   so, its command and status bytes mapped by RecvParser_Ostrel), a write
//   alone (the disk keeps the reply pending) and the read of a pending reply;
// - a raw block: the family's 16-byte CDB with the payload as it is, or a
//   read of a known length delivered as the disk sends it.
// A null key block sends plain; otherwise the sector or payload travels
// AES-256-ECB encrypted under it, and a reply is decrypted with it.
//   CmdSet_Ostrel reply;
//   uint32_t ret = Sector_Command(m_sender, hDev, ctx, m_key, &wait, 0x05, nullptr, 0, &reply);
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"

// Bytes of a CDB.
constexpr uint64_t SECTOR_CDB_LEN = 16;
// Most sectors of one raw write (its transfer fits the sender's buffer) and of one read.
constexpr uint64_t SECTOR_MAX_WRITE_SECTORS = 199;
constexpr uint64_t SECTOR_MAX_READ_SECTORS = 200;

// The sender's own key block; null without a sender.
inline const CmdCryptParam* Sector_OwnKey(const BaseAPIEx_Sector* sender) {
    return sender != nullptr ? &sender->m_cmdCryptParam : nullptr;
}

// Whole exchange of one Ostrel command; the reply is prepared first and its
// status mapped. The data are kept, not copied.
template <class Param>
[[nodiscard]] uint32_t Sector_Command(BaseAPIEx_SectorOf<Param>* sender, void* hDev, void* ctx,
                                      const CmdCryptParam* key, const CmdControlParam* ctrl, uint8_t cmd,
                                      const unsigned char* data, uint64_t length, CmdSet_Ostrel* reply) {
    CmdSet_Ostrel request;
    uint32_t ret = request.compose(cmd, data, length);
    if (ret == COSRet::OK) ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    Param param{};
    ret = sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), key, ctrl, &param, &request, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_Ostrel::receiveData2COSRet(reply->m_cmd, reply->m_status);
}

// Writes one Ostrel command under the WRITE BUFFER CDB; nothing is read.
template <class Param>
[[nodiscard]] uint32_t Sector_Post(BaseAPIEx_SectorOf<Param>* sender, void* hDev, void* ctx, const CmdCryptParam* key,
                                   uint8_t cmd, const unsigned char* data, uint64_t length) {
    CmdSet_Ostrel request;
    const uint32_t ret = request.compose(cmd, data, length);
    if (ret != COSRet::OK) return ret;
    Param param{};
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyWrite;
    param.m_cdbLen = SECTOR_CDB_LEN;
    return sender->sendOutput(hDev, static_cast<const _cosDeviceContext*>(ctx), key, nullptr, &param, &request);
}

// Reads the pending reply once under the READ BUFFER CDB (a busy disk answers
// DEV_BUSY_READ_AGAIN) and maps its status. The reply is prepared first.
template <class Param>
[[nodiscard]] uint32_t Sector_Pending(BaseAPIEx_SectorOf<Param>* sender, void* hDev, void* ctx,
                                      const CmdCryptParam* key, CmdSet_Ostrel* reply) {
    uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    const CmdControlParam once{0};
    Param param{};
    param.m_cdb = BaseAPIEx_Sector::m_thirdPartyRead;
    param.m_cdbLen = SECTOR_CDB_LEN;
    SectorCommandRead(param);
    ret = sender->sendInput(hDev, static_cast<const _cosDeviceContext*>(ctx), key, &once, &param, reply);
    if (ret != COSRet::OK) return ret;
    return RecvParser_Ostrel::receiveData2COSRet(reply->m_cmd, reply->m_status);
}

// One raw block write: length bytes of payload zero-filled to padTo.
template <class Param>
[[nodiscard]] uint32_t Sector_RawWrite(BaseAPIEx_SectorOf<Param>* sender, void* hDev, void* ctx,
                                       const CmdCryptParam* key, const CmdControlParam* ctrl, const unsigned char* cdb,
                                       const unsigned char* payload, uint64_t length, uint64_t padTo) {
    SecretBytes block;
    uint32_t ret = COSAPI_TryAlloc([&] { block.assign(padTo > length ? padTo : length, 0); });
    if (ret != COSRet::OK) return ret;
    if (length > 0) memcpy(block.data(), payload, length);
    CmdSet_Ostrel cmd;
    ret = cmd.compose(0, block.empty() ? nullptr : block.data(), block.size());
    if (ret != COSRet::OK) return ret;
    Param param{};
    param.m_raw = 1;
    param.m_cdb = cdb;
    param.m_cdbLen = SECTOR_CDB_LEN;
    return sender->sendOutput(hDev, static_cast<const _cosDeviceContext*>(ctx), key, ctrl, &param, &cmd);
}

// One raw block read of expected bytes; the reply is prepared first and holds
// what the disk sent.
template <class Param>
[[nodiscard]] uint32_t Sector_RawRead(BaseAPIEx_SectorOf<Param>* sender, void* hDev, void* ctx,
                                      const CmdCryptParam* key, const CmdControlParam* ctrl, const unsigned char* cdb,
                                      uint64_t expected, CmdSet_Ostrel* reply) {
    const uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    Param param{};
    param.m_raw = 1;
    param.m_cdb = cdb;
    param.m_cdbLen = SECTOR_CDB_LEN;
    SectorAskLength(param, expected);
    return sender->sendInput(hDev, static_cast<const _cosDeviceContext*>(ctx), key, ctrl, &param, reply);
}

// The answer of a verify-state command (a finger's or a PIN's): 0 sets
// *state to 1; DEV_PIN_VERIFY_FAIL sets it to 0 and answers 0; any other code
// leaves it as it was and is answered.
inline uint32_t Sector_VerifiedState(uint32_t ret, uint8_t* state) {
    if (ret == COSRet::OK) *state = 1;
    if (ret != COSRet::DEV_PIN_VERIFY_FAIL) return ret;
    *state = 0;
    return COSRet::OK;
}

// A CDB with the first sector and the count in bytes 3-10, least significant
// byte first. Both must fit their 32-bit fields and the range must end below
// 2^32, else ARGUMENTBAD.
[[nodiscard]] uint32_t Sector_RangeCdb(const unsigned char (&base)[SECTOR_CDB_LEN], uint64_t first, uint64_t count,
                                       unsigned char (&cdb)[SECTOR_CDB_LEN]);
