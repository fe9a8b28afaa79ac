/*
 * Sender of vendor command blocks: sendOutput writes the block and the command's data in one
 * transfer, and sendInput reads at most the block's expected length and has the framer unwrap it
 * into the command. Nothing ties the two together, so the caller issues the write and then the
 * read.
 */
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"

#include <memory>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_SimpleDisk.h"
#include "COSAPI/commands/CmdSet.h"

namespace {
ProtocalParam* framerParam(ProtocalParam_SimpleDisk* param) {
    return reinterpret_cast<ProtocalParam*>(param);
}
}  // namespace

BaseAPIEx_SimpleDisk::BaseAPIEx_SimpleDisk() {
    // The framer is owned by m_pCmdProtocal; if the allocation yields null, every later call fails
    // with ARGUMENTBAD.
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_SimpleDisk>());
}

BaseAPIEx_SimpleDisk::~BaseAPIEx_SimpleDisk() = default;

uint32_t BaseAPIEx_SimpleDisk::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_SimpleDisk* param, const CmdSet* cmd) {
    if (!m_pCmdProtocal || param == nullptr || cmd == nullptr) return COSRet::ARGUMENTBAD;
    return writeTransfer(hDev, ctx, crypt, framerParam(param), cmd);
}

uint32_t BaseAPIEx_SimpleDisk::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_SimpleDisk* param, CmdSet* cmd) {
    if (!m_pCmdProtocal || param == nullptr || cmd == nullptr) return COSRet::ARGUMENTBAD;
    FrameBuffer answer;
    if (!answer.alloc()) return COSRet::HOST_MEMORY;
    // Starts at the buffer's capacity; readTransfer lowers it to the count it delivered, and only
    // that count is unwrapped.
    uint64_t got = CMDSET_INDATA_SIZE;
    // readTransfer delivers at most the expected length.
    answer.used(param->m_expectedLen);
    const uint32_t ret =
        readTransfer(hDev, ctx, crypt, framerParam(param), cmd, param->m_expectedLen, answer.get(), &got);
    if (ret != COSRet::OK) return ret;
    // The reply is unwrapped into the same CmdSet that carried the command.
    return m_pCmdProtocal->unwrapCmd(crypt, framerParam(param), answer.get(), got, cmd);
}

uint32_t BaseAPIEx_SimpleDisk::sendCommand(void*, const _cosDeviceContext*, const CmdCryptParam*,
                                           const CmdControlParam*, ProtocalParam_SimpleDisk*, const CmdSet*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}
