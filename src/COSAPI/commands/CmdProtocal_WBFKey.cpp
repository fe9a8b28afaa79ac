/*
 * Frames commands into tagged packets and opens tagged replies, choosing a wrap and unwrap pair by
 * the command's kind name through the kKinds table given to CmdProtocalKinds. A wrap first builds
 * the payload (an APDU's bytes, a module frame around a body, or a prepared frame with its CRC),
 * then places it after the tagged header taken from the parameter block. An unwrap opens the
 * tagged frame, checks or decrypts the module frame inside it, and delivers the remaining bytes
 * into the reply. Lock kinds go whole to the held serial lock framer, and pure streams pass
 * through unchanged.
 */
#include "COSAPI/commands/CmdProtocal_WBFKey.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/ModuleFrame.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/commands/TaggedFrame.h"

using F = CmdProtocal_WBFKey;
// UKeyEx2 shares UKeyEx's pair, so both extended encodings take the same tagged steps. LockModule
// and LockModuleBin share the lock pair, which hands either kind to m_lockPackets.
const F::Kind F::kKinds[] = {
    {CmdKind::UKeyEx, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::SModuleBin, &F::wrapCmd_SModuleBin, &F::unwrapCmd_SModuleBin},
    {CmdKind::SModule, &F::wrapCmd_SModule, &F::unwrapCmd_SModule},
    {CmdKind::PureBinStream, &F::wrapCmd_PureBinStream, &F::unwrapCmd_PureBinStream},
    {CmdKind::UKeyEx2, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
    {CmdKind::UartUKeyEx, &F::wrapCmd_UartUKeyEx, &F::unwrapCmd_UartUKeyEx},
    {CmdKind::LockModule, &F::wrapCmd_LockModule, &F::unwrapCmd_LockModule},
    {CmdKind::LockModuleBin, &F::wrapCmd_LockModule, &F::unwrapCmd_LockModule},
};

CmdProtocal_WBFKey::CmdProtocal_WBFKey() : CmdProtocalKinds(kKinds) {}

CmdProtocal_WBFKey::~CmdProtocal_WBFKey() = default;

namespace {

// The APDU's bytes.
uint32_t serializeApdu(const CmdSet* cmd, SecretBytes& apdu) {
    // The cast assumes an APDU command. The first serialize, with a null output, only reports the
    // size. The buffer is then sized to n, and the second call fills it with n as its capacity.
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    uint64_t n = 0;
    uint32_t ret = c->serialize(nullptr, &n);
    if (ret != COSRet::OK) return ret;
    ret = COSAPI_TryAlloc([&] { apdu.resize(n); });
    if (ret != COSRet::OK) return ret;
    return c->serialize(apdu.data(), &n);
}

// A module frame around a plain body as the payload of a tagged frame.
uint32_t putModuleFrame(const ProtocalParam_WBFKey& p, const CmdCryptParam* crypt,
                        const SecretBytes& body, unsigned char* out, uint64_t* outLen) {
    // The module frame is built in its own buffer first, so its final size is known when the
    // tagged LEN field is written.
    SecretBytes frame;
    const uint32_t ret = ModuleFrame::build(crypt, body.data(), body.size(), frame);
    if (ret != COSRet::OK) return ret;
    return TaggedFrame::put(p, frame.data(), frame.size(), out, outLen);
}

}  // namespace

// ---- wrap ----

uint32_t CmdProtocal_WBFKey::wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    const ProtocalParam_WBFKey* p = blockOf(param);
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // The prepared frame must be longer than the module header, so at least one body byte follows
    // it.
    if (p == nullptr || c->m_data == nullptr || c->m_dataLen <= ModuleFrame::kHeaderLen || outLen == nullptr)
        return COSRet::ARGUMENTBAD;
    // The prepared bytes and their CRC.
    uint64_t length = c->m_dataLen + ModuleFrame::kCrcLen;
    unsigned char* at = nullptr;
    const uint32_t ret = TaggedFrame::putHead(*p, length, out, outLen, &at);
    // When putHead gives no payload position, its result is returned and nothing is sealed.
    if (ret != COSRet::OK || at == nullptr) return ret;
    return ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, at, &length);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                             unsigned char* out, uint64_t* outLen) {
    const ProtocalParam_WBFKey* p = blockOf(param);
    if (p == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    SecretBytes body;
    // The cast assumes a module command. Its body is built from the command's fields, then framed
    // and encrypted under crypt by putModuleFrame.
    const uint32_t ret = ModuleFrame::commandBody(*static_cast<const CmdSet_SModule*>(cmd), body);
    if (ret != COSRet::OK) return ret;
    return putModuleFrame(*p, crypt, body, out, outLen);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_PureBinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    // No parameter block is needed. The bytes are copied out unframed, and a zero length with
    // non-null data is accepted.
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (c->m_data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    return putOutput(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    const ProtocalParam_WBFKey* p = blockOf(param);
    if (p == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    SecretBytes apdu;
    // The APDU's bytes become the body of a module frame, which then goes inside the tagged frame.
    const uint32_t ret = serializeApdu(cmd, apdu);
    if (ret != COSRet::OK) return ret;
    return putModuleFrame(*p, crypt, apdu, out, outLen);
}

uint32_t CmdProtocal_WBFKey::wrapCmd_LockModule(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    return m_lockPackets.wrapCmd(crypt, param, cmd, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_WBFKey::openTagged(ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                                        const unsigned char** frame, uint64_t* length) {
    // Static, so it serves every unwrap of this class; the parameter block alone supplies the
    // expected header.
    const ProtocalParam_WBFKey* p = blockOf(param);
    if (p == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
    return TaggedFrame::open(*p, in, inLen, frame, length);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                                  uint64_t inLen, CmdSet* reply) {
    const ProtocalParam_WBFKey* p = blockOf(param);
    // The minimum size is checked before opening: receive header, LEN field, module header, CRC
    // and one body byte. With no block this check is skipped, and openTagged refuses the call.
    if (p != nullptr &&
        inLen < p->m_recvHeaderLen + TaggedFrame::kLenFieldLen + ModuleFrame::kHeaderLen + ModuleFrame::kCrcLen + 1)
        return COSRet::ARGUMENTBAD;
    const unsigned char* frame = nullptr;
    uint64_t length = 0;
    uint32_t ret = openTagged(param, in, inLen, &frame, &length);
    if (ret != COSRet::OK) return ret;
    // The frame must hold its header and CRC; its body must lie inside it.
    if (length <= ModuleFrame::kHeaderLen + ModuleFrame::kCrcLen) return COSRet::RECEIVE_DATA_INVALID;
    ret = ModuleFrame::checkPrepared(frame, length);
    if (ret != COSRet::OK) return ret;
    // The module header and body are delivered and only the CRC is dropped. For example, LEN =
    // kHeaderLen + 5 + kCrcLen delivers kHeaderLen + 5 bytes.
    return deliverReply(reply, frame, length - ModuleFrame::kCrcLen);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam* param,
                                               const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    const unsigned char* frame = nullptr;
    uint64_t length = 0;
    uint32_t ret = openTagged(param, in, inLen, &frame, &length);
    if (ret != COSRet::OK) return ret;
    // The same rule applies: there must be room for a header, a CRC and a body.
    if (length <= ModuleFrame::kHeaderLen + ModuleFrame::kCrcLen) return COSRet::RECEIVE_DATA_INVALID;
    // Delimited by its own body length inside LEN.
    SecretBytes body;
    // The frame is decrypted under crypt with its CRC following the body; the body then holds the
    // plain status and data.
    ret = ModuleFrame::open(crypt, frame, length, ModuleFrame::CRC_AFTER_BODY, body);
    if (ret != COSRet::OK) return ret;
    // No status byte (a body of padding only decrypts to nothing).
    if (body.empty()) return COSRet::RECEIVE_DATA_INVALID;
    // The first body byte is the module's status and the rest is the reply. For example, a body of
    // 00 12 34 gives status 00 and two reply bytes, 12 34.
    static_cast<CmdSet_SModule*>(reply)->m_status = body[0];
    return deliverReply(reply, body.data() + 1, body.size() - 1);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_PureBinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                     uint64_t inLen, CmdSet* reply) {
    // A null input is refused; any length, including zero, is copied into the reply as received.
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    return deliverReply(reply, in, inLen);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_UartUKeyEx(const CmdCryptParam* crypt, ProtocalParam* param,
                                                  const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    const unsigned char* frame = nullptr;
    uint64_t length = 0;
    uint32_t ret = openTagged(param, in, inLen, &frame, &length);
    if (ret != COSRet::OK) return ret;
    SecretBytes body;
    // The status word is read only when the APDU opened. Either failure is returned before
    // anything is delivered.
    ret = ModuleFrame::openApdu(crypt, frame, length, body);
    uint64_t dataLen = 0;
    // takeStatusWord stores the reply's status word and sets dataLen to the count of data bytes,
    // which are then delivered from the body's start.
    if (ret == COSRet::OK) ret = TaggedFrame::takeStatusWord(reply, body.data(), body.size(), &dataLen);
    if (ret != COSRet::OK) return ret;
    return deliverReply(reply, body.data(), dataLen);
}

uint32_t CmdProtocal_WBFKey::unwrapCmd_LockModule(const CmdCryptParam* crypt, ProtocalParam* param,
                                                  const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    // Checking and delivery are left entirely to the serial lock framer, for both lock kinds.
    return m_lockPackets.unwrapCmd(crypt, param, in, inLen, reply);
}
