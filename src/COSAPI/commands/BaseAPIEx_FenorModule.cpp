/*
 * Sends a command to the fingerprint module as one write transfer and reads its answer as one read
 * transfer, both through the base class's transfer calls. Each direction works on a local copy of
 * the caller's record with the direction byte set, so the caller's record is only read. sendInput
 * takes the read length from the record, or kDefaultReadLen without one, reads into a FrameBuffer
 * of its own and has the framer unwrap the answer into reply.
 */
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"

#include <memory>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_FenorModule.h"
#include "COSAPI/commands/CmdSet.h"

namespace {
// The caller's record (zeroed when absent) with the direction set.
ProtocalParam_FenorModule directed(const ProtocalParam_FenorModule* param, bool write) {
    ProtocalParam_FenorModule copy;
    if (param != nullptr) copy = *param;
    // Normalised, so the framer sees only 1 for write and 0 for read.
    copy.m_write = write ? 1 : 0;
    return copy;
}

ProtocalParam* framerParam(ProtocalParam_FenorModule* param) {
    // The base transfer calls take the base record type, so the local record goes in by
    // reinterpret_cast.
    return reinterpret_cast<ProtocalParam*>(param);
}
}  // namespace

BaseAPIEx_FenorModule::BaseAPIEx_FenorModule() {
    // Both send calls test m_pCmdProtocal and return ARGUMENTBAD while it is empty.
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_FenorModule>());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_FenorModule::~BaseAPIEx_FenorModule() = default;

uint32_t BaseAPIEx_FenorModule::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, const ProtocalParam_FenorModule* param,
                                           const CmdSet* cmd) {
    // Only cmd is checked; a null record goes through directed() as a default one.
    if (!m_pCmdProtocal || cmd == nullptr) return COSRet::ARGUMENTBAD;
    ProtocalParam_FenorModule record = directed(param, true);
    return writeTransfer(hDev, ctx, crypt, framerParam(&record), cmd);
}

uint32_t BaseAPIEx_FenorModule::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, const ProtocalParam_FenorModule* param,
                                          CmdSet* reply) {
    if (!m_pCmdProtocal || reply == nullptr) return COSRet::ARGUMENTBAD;
    ProtocalParam_FenorModule record = directed(param, false);
    // Example: m_hasReadLen 0 reads 1000 bytes; m_hasReadLen 1 with m_readLen 64 reads 64,
    // whatever m_readLen held before.
    const uint64_t readLen = record.m_hasReadLen != 0 ? record.m_readLen : kDefaultReadLen;
    FrameBuffer answer;
    // A failed allocation ends the call before any transfer.
    if (!answer.alloc()) return COSRet::HOST_MEMORY;
    uint64_t got = CMDSET_INDATA_SIZE;
    // readTransfer delivers at most readLen bytes.
    answer.used(readLen);
    const uint32_t ret = readTransfer(hDev, ctx, crypt, framerParam(&record), reply, readLen, answer.get(), &got);
    if (ret != COSRet::OK) return ret;
    // Only the got bytes the transfer reported are unwrapped.
    return m_pCmdProtocal->unwrapCmd(crypt, framerParam(&record), answer.get(), got, reply);
}

uint32_t BaseAPIEx_FenorModule::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const CmdControlParam* ctrl, const ProtocalParam_FenorModule* param,
                                            const CmdSet* cmd, CmdSet* reply) {
    // A failed write skips the read, so no stale answer is taken for this command.
    const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
    if (ret != COSRet::OK) return ret;
    return sendInput(hDev, ctx, crypt, ctrl, param, reply);
}
