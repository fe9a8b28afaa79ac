/*
 * A kKinds table maps the byte-stream kind and both APDU kinds to two pairs of functions, and the
 * constructor hands it to CmdProtocalKinds. UKey and UKeyEx share one pair, so short and extended
 * APDUs are framed alike. All byte handling is done by the shared helpers.
 */
#include "COSAPI/commands/CmdProtocal_CCIDKey.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"

using F = CmdProtocal_CCIDKey;
const F::Kind F::kKinds[] = {
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::UKeyEx, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKey, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
};

CmdProtocal_CCIDKey::CmdProtocal_CCIDKey() : CmdProtocalKinds(kKinds) {}

CmdProtocal_CCIDKey::~CmdProtocal_CCIDKey() = default;

uint32_t CmdProtocal_CCIDKey::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

uint32_t CmdProtocal_CCIDKey::wrapCmd_Apdu(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                           unsigned char* out, uint64_t* outLen) {
    // The parameter block is checked only for presence and is never read. A null block refuses the
    // APDU kinds but not the byte stream.
    if (param == nullptr) return COSRet::ARGUMENTBAD;
    return putSerializedApdu(cmd, out, outLen);
}

uint32_t CmdProtocal_CCIDKey::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                  uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}

uint32_t CmdProtocal_CCIDKey::unwrapCmd_Apdu(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                             uint64_t inLen, CmdSet* reply) {
    // This is the same presence check as the wrap, so an APDU reply is refused without a block
    // even though its contents are unused.
    if (param == nullptr) return COSRet::ARGUMENTBAD;
    return deliverStatusWordReply(in, inLen, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}
