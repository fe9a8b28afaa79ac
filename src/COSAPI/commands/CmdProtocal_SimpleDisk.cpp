/*
 * Wraps a UZQ command into one vendor block followed by its data, and hands the device's answer
 * back untouched. The wrap fills a zeroed SecretBytes buffer, so unused parameter space stays
 * zero, then hands it out through putOutput.
 */
#include "COSAPI/commands/CmdProtocal_SimpleDisk.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet_UZQ.h"

using F = CmdProtocal_SimpleDisk;
const F::Kind F::kKinds[] = {
    {CmdKind::UZQ, &F::wrapCmd_UZQ, &F::unwrapCmd_UZQ},
};

CmdProtocal_SimpleDisk::CmdProtocal_SimpleDisk() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SimpleDisk::~CmdProtocal_SimpleDisk() = default;

uint32_t CmdProtocal_SimpleDisk::wrapCmd_UZQ(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                             unsigned char* out, uint64_t* outLen) {
    const CmdSet_UZQ* c = static_cast<const CmdSet_UZQ*>(cmd);
    if ((c->m_dataLen > 0 && c->m_data == nullptr) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    // Parameters count only when both the pointer and the length are set; otherwise the short
    // two-byte block is used.
    const bool withParams = c->m_param != nullptr && c->m_paramLen > 0;
    if (withParams && c->m_paramLen > kMaxParamLen) return COSRet::DATA_LEN_ERROR;
    if (c->m_dataLen > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;
    const uint64_t blockLen = withParams ? kBlockLen : 2;
    SecretBytes transfer;
    // The zero fill pads the 16-byte block after the parameters. Example: cmd 0x21 with 3
    // parameter bytes and 4 data bytes gives 21 bytes: 10 FC 21, the parameters, 11 zeros, then
    // the data from offset 17.
    const uint32_t ret = COSAPI_TryAlloc([&] { transfer.assign(1 + blockLen + c->m_dataLen, 0); });
    if (ret != COSRet::OK) return ret;
    transfer[0] = static_cast<unsigned char>(blockLen);
    transfer[1] = kVendorOp;
    transfer[2] = c->m_cmd;
    if (withParams) memcpy(transfer.data() + 3, c->m_param, c->m_paramLen);
    if (c->m_dataLen > 0) memcpy(transfer.data() + 1 + blockLen, c->m_data, c->m_dataLen);
    return putOutput(transfer.data(), transfer.size(), out, outLen);
}

uint32_t CmdProtocal_SimpleDisk::unwrapCmd_UZQ(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                               uint64_t inLen, CmdSet* reply) {
    // There is no framing to strip: the answer bytes go to the reply as received.
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    return deliverReply(reply, in, inLen);
}
