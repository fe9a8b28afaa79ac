/*
 * A write transfer is built in two layers: a body of magic, two-byte length and payload (or an
 * OstrelExFrame packet), then a 17-byte head holding the CDB length and the CDB. The parameter
 * block, reinterpreted from ProtocalParam, drives both layers. m_mode picks a write, a status read
 * or a data read, and wrap_cmd_core writes m_cdb and, for reads, m_expectedLen back into the
 * block, so a caller keeping the block sees them after each wrap. wrapWith builds a body only in
 * write mode. The unwraps check the magic and strip the length field and, for APDUs, the status
 * word.
 */
#include "COSAPI/commands/CmdProtocal_CommMassEx.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/OstrelExFrame.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"

using F = CmdProtocal_CommMassEx;
// UKey and UKeyEx share the APDU pair, so short and extended APDUs get the same body layout.
const F::Kind F::kKinds[] = {
    {CmdKind::OstrelEx, &F::wrapCmd_OstrelEx, &F::unwrapCmd_OstrelEx},
    {CmdKind::UKey, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyEx, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
};

CmdProtocal_CommMassEx::CmdProtocal_CommMassEx() : CmdProtocalKinds(kKinds) {}

CmdProtocal_CommMassEx::~CmdProtocal_CommMassEx() = default;

namespace {

using Param = ProtocalParam_CommMassEx;

// There is no type check: the caller must pass a ProtocalParam_CommMassEx behind the base pointer.
Param* massParam(ProtocalParam* param) {
    return reinterpret_cast<Param*>(param);
}

// The block of an unwrap with a magic it can hold.
const Param* answerParam(ProtocalParam* param, const unsigned char* in) {
    const Param* p = massParam(param);
    // A magic length above kMaxMagicLen is refused here, before it is used as a compare length or
    // as an offset.
    if (p == nullptr || in == nullptr || p->m_magicLen > Param::kMaxMagicLen) return nullptr;
    return p;
}

// The answer begins with the block's magic and holds at least least bytes.
bool leadsWithMagic(const Param& p, const unsigned char* in, uint64_t inLen, uint64_t least) {
    // The length test runs first, so memcmp only reads once least bytes are known to be there.
    // Callers pass at least the magic length: with a 4-byte magic, an APDU answer needs 8 bytes
    // and a stream answer 6.
    return inLen >= least && memcmp(in, p.m_magic, p.m_magicLen) == 0;
}

// magic | length of run (2, high first) | run
uint32_t lengthBody(const Param& p, uint64_t runLen, SecretBytes& body, uint64_t* runAt) {
    return OstrelExFrame::lengthPacket(p.m_magic, p.m_magicLen, runLen, body, runAt);
}

}  // namespace

uint32_t CmdProtocal_CommMassEx::wrap_cmd_core(ProtocalParam_CommMassEx* param, const unsigned char* body,
                                               uint64_t bodyLen, SecretBytes& transfer) {
    // A null body is allowed only with length 0, as in reads, where wrapWith builds no body.
    if (param == nullptr || (body == nullptr && bodyLen > 0)) return COSRet::ARGUMENTBAD;
    const unsigned char* head = nullptr;
    uint64_t blocks = 0;
    switch (param->m_mode) {
    case Param::MODE_WRITE:
        head = param->m_writeHead;
        // Example: a 700-byte body gives blocksOf(700) = 2, so the transfer carries 1024 data
        // bytes, the last 324 of them zero.
        blocks = blocksOf(bodyLen);
        // The count must fit the CDB's two bytes, so a write holds at most 65535 blocks of 512
        // bytes.
        if (blocks > kMaxBlocks) return COSRet::DATA_LEN_ERROR;
        break;
    case Param::MODE_STATUS:
        head = param->m_statusHead;
        // A status read always expects 16 bytes and sends no data, so its block count stays 0.
        param->m_expectedLen = kStatusLen;
        bodyLen = 0;
        break;
    case Param::MODE_DATA:
        head = param->m_dataHead;
        // The blocks are counted from the expected answer length, and then m_expectedLen is
        // rounded up to whole blocks, so 100 becomes 512. A repeated wrap on the same block keeps
        // 512, since a whole-block length rounds to itself.
        blocks = blocksOf(param->m_expectedLen);
        // In a data read an oversized count is ARGUMENTBAD, not DATA_LEN_ERROR, because the length
        // came from the block and not from a body.
        if (blocks > kMaxBlocks) return COSRet::ARGUMENTBAD;
        param->m_expectedLen = dataReadLength(param->m_expectedLen);
        bodyLen = 0;
        break;
    default: return COSRet::ARGUMENTBAD;
    }
    // The CDB is cleared on every call so bytes from an earlier mode do not linger. Only the head
    // (bytes 0 and 1) and the count (bytes 7 and 8, high first) are set.
    memset(param->m_cdb, 0, sizeof(param->m_cdb));
    memcpy(param->m_cdb, head, 2);
    param->m_cdb[7] = static_cast<unsigned char>(blocks >> 8);
    param->m_cdb[8] = static_cast<unsigned char>(blocks);
    const uint64_t dataLen = param->m_mode == Param::MODE_WRITE ? blocks * kBlockLen : 0;
    // Only writes carry data, so a read transfer is just the 17-byte head. The zero fill supplies
    // the padding of the last block.
    const uint32_t ret = COSAPI_TryAlloc([&] { transfer.assign(kTransferHeadLen + dataLen, 0); });
    if (ret != COSRet::OK) return ret;
    transfer[0] = static_cast<unsigned char>(kCdbLen);
    memcpy(transfer.data() + 1, param->m_cdb, kCdbLen);
    if (bodyLen > 0) memcpy(transfer.data() + kTransferHeadLen, body, bodyLen);
    return COSRet::OK;
}

template <class Build>
uint32_t CmdProtocal_CommMassEx::wrapWith(ProtocalParam* param, const CmdSet* cmd, unsigned char* out, uint64_t* outLen,
                                          Build build) {
    Param* p = massParam(param);
    if (p == nullptr || cmd == nullptr || outLen == nullptr || p->m_magicLen > Param::kMaxMagicLen)
        return COSRet::ARGUMENTBAD;
    SecretBytes body;
    uint32_t ret = COSRet::OK;
    // In a read mode the command is never serialized; cmd is only checked for null.
    if (p->m_mode == Param::MODE_WRITE) ret = build(*p, body);
    if (ret != COSRet::OK) return ret;
    SecretBytes transfer;
    ret = wrap_cmd_core(p, body.data(), body.size(), transfer);
    if (ret != COSRet::OK) return ret;
    // Every call, the sizing call included, rebuilds the body and runs wrap_cmd_core again, so
    // m_cdb and m_expectedLen are rewritten each time with the same values.
    return putOutput(transfer.data(), transfer.size(), out, outLen);
}

uint32_t CmdProtocal_CommMassEx::wrapCmd_OstrelEx(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    return wrapWith(param, cmd, out, outLen, [cmd](const Param& p, SecretBytes& body) {
        return OstrelExFrame::build(p.m_magic, p.m_magicLen, *static_cast<const CmdSet_OstrelEx*>(cmd), body);
    });
}

uint32_t CmdProtocal_CommMassEx::wrapCmd_Apdu(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                              unsigned char* out, uint64_t* outLen) {
    return wrapWith(param, cmd, out, outLen, [cmd](const Param& p, SecretBytes& body) {
        const CmdSet_Apdu* apdu = static_cast<const CmdSet_Apdu*>(cmd);
        uint64_t length = 0;
        uint32_t ret = apdu->checkData();
        // The first serialize only measures the APDU. The second writes it straight into the body
        // at the offset that lengthBody reports after the magic and the length field.
        if (ret == COSRet::OK) ret = apdu->serialize(nullptr, &length);
        uint64_t at = 0;
        if (ret == COSRet::OK) ret = lengthBody(p, length, body, &at);
        if (ret != COSRet::OK) return ret;
        return apdu->serialize(body.data() + at, &length);
    });
}

uint32_t CmdProtocal_CommMassEx::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    return wrapWith(param, cmd, out, outLen, [cmd](const Param& p, SecretBytes& body) {
        const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
        // A null buffer is accepted only for an empty stream, which then sends the magic and a
        // zero length.
        if (c->m_data == nullptr && c->m_dataLen > 0) return uint32_t(COSRet::ARGUMENTBAD);
        uint64_t at = 0;
        const uint32_t ret = lengthBody(p, c->m_dataLen, body, &at);
        if (ret == COSRet::OK && c->m_dataLen > 0) memcpy(body.data() + at, c->m_data, c->m_dataLen);
        return ret;
    });
}

uint32_t CmdProtocal_CommMassEx::unwrapCmd_OstrelEx(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                    uint64_t inLen, CmdSet* reply) {
    const Param* p = answerParam(param, in);
    if (p == nullptr) return COSRet::ARGUMENTBAD;
    return OstrelExFrame::open(p->m_magic, p->m_magicLen, in, inLen, reply);
}

uint32_t CmdProtocal_CommMassEx::unwrapCmd_Apdu(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                uint64_t inLen, CmdSet* reply) {
    const Param* p = answerParam(param, in);
    if (p == nullptr) return COSRet::ARGUMENTBAD;
    const uint64_t m = p->m_magicLen;
    // The answer must hold the magic, two skipped bytes and the two-byte SW. The skipped bytes are
    // not compared with the data size. With a 4-byte magic and 10 bytes received, the data is
    // bytes 6 and 7 and the SW is bytes 8 and 9.
    if (!leadsWithMagic(*p, in, inLen, m + 4)) return COSRet::RECEIVE_DATA_INVALID;
    static_cast<CmdSet_Apdu*>(reply)->m_sw = static_cast<uint16_t>(in[inLen - 2] << 8 | in[inLen - 1]);
    return deliverReply(reply, in + m + 2, inLen - m - 4);
}

uint32_t CmdProtocal_CommMassEx::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam* param,
                                                     const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    const Param* p = answerParam(param, in);
    if (p == nullptr) return COSRet::ARGUMENTBAD;
    const uint64_t m = p->m_magicLen;
    if (!leadsWithMagic(*p, in, inLen, m + 2)) return COSRet::RECEIVE_DATA_INVALID;
    // Everything after the magic and the two skipped bytes goes to the reply, whatever those two
    // bytes say.
    return deliverReply(reply, in + m + 2, inLen - m - 2);
}
