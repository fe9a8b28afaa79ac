/*
 * Frames fingerprint-module commands as either a write or a read transfer, chosen by the m_write
 * field of the parameter block. A write carries the 17-byte command form followed by a module
 * frame, and a read carries the form alone. SModule builds the frame from the command through
 * ModuleFrame::commandBody and ModuleFrame::build with the crypt block. SModuleBin passes the
 * command's raw bytes to ModuleFrame::sealPrepared. Both write paths end in putTransfer, and
 * replies are opened by ModuleFrame with CRC_AFTER_BODY.
 */
#include "COSAPI/commands/CmdProtocal_FenorModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ModuleFrame.h"
#include "COSAPI/commands/ProtocalParam_FenorModule.h"

using F = CmdProtocal_FenorModule;
const F::Kind F::kKinds[] = {
    {CmdKind::SModule, &F::wrapCmd_SModule, &F::unwrapCmd_SModule},
    {CmdKind::SModuleBin, &F::wrapCmd_SModuleBin, &F::unwrapCmd_SModuleBin},
};

CmdProtocal_FenorModule::CmdProtocal_FenorModule() : CmdProtocalKinds(kKinds) {}

CmdProtocal_FenorModule::~CmdProtocal_FenorModule() = default;

namespace {

// There is no type check, so param must point to a ProtocalParam_FenorModule.
const ProtocalParam_FenorModule* record(ProtocalParam* param) {
    return reinterpret_cast<const ProtocalParam_FenorModule*>(param);
}

// The length byte and the command block, then the frame when one is given.
uint32_t putTransfer(unsigned char op, const SecretBytes* frame, unsigned char* out, uint64_t* outLen) {
    SecretBytes transfer;
    const uint64_t frameLen = frame != nullptr ? frame->size() : 0;
    // The zero fill supplies the 14 zero bytes after the op. A read transfer is kReadFormLen (17)
    // bytes, and a write is 17 plus the frame size.
    uint32_t ret = COSAPI_TryAlloc([&] { transfer.assign(F::kReadFormLen + frameLen, 0); });
    if (ret != COSRet::OK) return ret;
    transfer[0] = static_cast<unsigned char>(F::kBlockLen);
    transfer[1] = 0xEF;
    transfer[2] = op;
    if (frameLen > 0) memcpy(transfer.data() + F::kReadFormLen, frame->data(), frameLen);
    return CmdProtocal::putOutput(transfer.data(), transfer.size(), out, outLen);
}

// Answers of 10 bytes or fewer hold no frame.
bool tooShort(uint64_t inLen) {
    return inLen <= ModuleFrame::kHeaderLen + ModuleFrame::kCrcLen;
}

}  // namespace

uint32_t CmdProtocal_FenorModule::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    const CmdSet_SModule* c = static_cast<const CmdSet_SModule*>(cmd);
    if (param == nullptr || outLen == nullptr || (c->m_dataLen > 0 && c->m_data == nullptr)) {
        return COSRet::ARGUMENTBAD;
    }
    // In read mode nothing beyond the argument checks is done with the command: no frame is built
    // and the crypt block goes unused.
    if (record(param)->m_write == 0) return putTransfer(kReadOp, nullptr, out, outLen);
    SecretBytes body;
    // commandBody and build run again on every call, the sizing call of putOutput included, so the
    // frame is rebuilt each time.
    uint32_t ret = ModuleFrame::commandBody(*c, body);
    if (ret != COSRet::OK) return ret;
    SecretBytes frame;
    ret = ModuleFrame::build(crypt, body.data(), body.size(), frame);
    if (ret != COSRet::OK) return ret;
    return putTransfer(kWriteOp, &frame, out, outLen);
}

uint32_t CmdProtocal_FenorModule::wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                     unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (param == nullptr || outLen == nullptr || (c->m_dataLen > 0 && c->m_data == nullptr)) {
        return COSRet::ARGUMENTBAD;
    }
    if (record(param)->m_write == 0) return putTransfer(kReadOp, nullptr, out, outLen);
    SecretBytes frame;
    uint64_t frameLen = 0;
    // A first call with a null buffer yields the frame size, and the second call seals into a
    // buffer of exactly that size; frameLen carries the size between them.
    uint32_t ret = ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, nullptr, &frameLen);
    if (ret != COSRet::OK) return ret;
    ret = COSAPI_TryAlloc([&] { frame.resize(frameLen); });
    if (ret != COSRet::OK) return ret;
    ret = ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, frame.data(), &frameLen);
    if (ret != COSRet::OK) return ret;
    return putTransfer(kWriteOp, &frame, out, outLen);
}

uint32_t CmdProtocal_FenorModule::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const unsigned char* in,
                                                    uint64_t inLen, CmdSet* reply) {
    // The answer fills a whole read, so its end is not the frame's end, and the flag tells
    // openReply where the CRC lies.
    return ModuleFrame::openReply(crypt, in, inLen, reply, ModuleFrame::CRC_AFTER_BODY);
}

// Everything received less two bytes goes to the caller, as pass-through
// callers expect.
uint32_t CmdProtocal_FenorModule::unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                       uint64_t inLen, CmdSet* reply) {
    // Unlike unwrapCmd_SModule, this path checks in and the answer length itself before handing
    // over to takePrepared.
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (tooShort(inLen)) return COSRet::RECEIVE_DATA_INVALID;
    return ModuleFrame::takePrepared(in, inLen, reply, ModuleFrame::CRC_AFTER_BODY);
}
