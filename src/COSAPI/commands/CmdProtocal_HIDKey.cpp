/*
 * Serves eight command kinds through the table below. The three APDU kinds share one pair that
 * serializes the command and splits off the status word. Module commands and their replies go
 * through ModuleFrame under the crypt block, and reader commands are built here. Prepared module
 * frames are sealed and checked by ModuleFrame, and streams pass as raw bytes. Lock module frames
 * are handed to the held serial lock framer, which appends their sum, while their replies take the
 * stream path; the parameter block reaches only that lock framer.
 */
#include "COSAPI/commands/CmdProtocal_HIDKey.h"

#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Reader.h"
#include "COSAPI/commands/ModuleFrame.h"

using F = CmdProtocal_HIDKey;
// The constructor hands this table to CmdProtocalKinds, and each row pairs one kind with its wrap
// and unwrap member. SModule builds and encrypts a module frame from a command, while SModuleBin
// only seals bytes the caller has already framed.
const F::Kind F::kKinds[] = {
    {CmdKind::UKey, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyEx, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::UKeyExLittleEndian, &F::wrapCmd_Apdu, &F::unwrapCmd_Apdu},
    {CmdKind::SModule, &F::wrapCmd_SModule, &F::unwrapCmd_SModule},
    {CmdKind::Reader, &F::wrapCmd_Reader, &F::unwrapCmd_Reader},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::SModuleBin, &F::wrapCmd_SModuleBin, &F::unwrapCmd_SModuleBin},
    {CmdKind::LockModuleBin, &F::wrapCmd_LockModuleBin, &F::unwrapCmd_BinStream},
};

CmdProtocal_HIDKey::CmdProtocal_HIDKey() : CmdProtocalKinds(kKinds) {}

CmdProtocal_HIDKey::~CmdProtocal_HIDKey() = default;

// ---- wrap ----

uint32_t CmdProtocal_HIDKey::wrapCmd_Apdu(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                                          uint64_t* outLen) {
    // All three APDU kinds take this path, and the crypt block is not used.
    return putSerializedApdu(cmd, out, outLen);
}

uint32_t CmdProtocal_HIDKey::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                             unsigned char* out, uint64_t* outLen) {
    return ModuleFrame::wrapCommand(crypt, cmd, out, outLen);
}

uint32_t CmdProtocal_HIDKey::wrapCmd_Reader(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                                            uint64_t* outLen) {
    const CmdSet_Reader* c = static_cast<const CmdSet_Reader*>(cmd);
    // A null data pointer is allowed only when the data length is zero.
    if (outLen == nullptr || (c->m_dataLen > 0 && c->m_data == nullptr)) return COSRet::ARGUMENTBAD;
    // The data length goes out in one byte, so 256 or more data bytes give DATA_LEN_ERROR rather
    // than a wrapped count.
    if (c->m_dataLen > kMaxReaderDataLen) return COSRet::DATA_LEN_ERROR;
    SecretBytes frame;
    // The frame is built inside COSAPI_TryAlloc, and any non-OK code it returns is passed on.
    // Example: command 12, slot 01, parameter 00 and data AA BB give 80 12 01 00 02 AA BB.
    const uint32_t ret = COSAPI_TryAlloc([&] {
        frame = {kReaderClass, c->m_cmd, c->m_slot, c->m_param, static_cast<unsigned char>(c->m_dataLen)};
        if (c->m_dataLen > 0) frame.insert(frame.end(), c->m_data, c->m_data + c->m_dataLen);
    });
    if (ret != COSRet::OK) return ret;
    return putOutput(frame.data(), frame.size(), out, outLen);
}

uint32_t CmdProtocal_HIDKey::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                               unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

uint32_t CmdProtocal_HIDKey::wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // The caller's prepared frame is sealed as it stands, and the crypt block is not used.
    return ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_HIDKey::wrapCmd_LockModuleBin(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    // Delegated whole to the serial lock framer, with the crypt and parameter blocks passed along.
    return m_lockPackets.wrapCmd(crypt, param, cmd, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_HIDKey::unwrapCmd_Apdu(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                            uint64_t inLen, CmdSet* reply) {
    // The status word is stored in m_sw of the APDU reply; the reader path uses the same helper.
    return deliverStatusWordReply(in, inLen, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_HIDKey::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const unsigned char* in,
                                               uint64_t inLen, CmdSet* reply) {
    return ModuleFrame::openReply(crypt, in, inLen, reply);
}

uint32_t CmdProtocal_HIDKey::unwrapCmd_Reader(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                              uint64_t inLen, CmdSet* reply) {
    return deliverStatusWordReply(in, inLen, &static_cast<CmdSet_Reader*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_HIDKey::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                 uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}

uint32_t CmdProtocal_HIDKey::unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                  uint64_t inLen, CmdSet* reply) {
    // A frame no longer than header plus CRC is refused before its header is read.
    if (in == nullptr || inLen <= ModuleFrame::kHeaderLen + ModuleFrame::kCrcLen) return COSRet::ARGUMENTBAD;
    ByteReader r(in, inLen);
    // The last two header bytes hold the body length.
    r.skip(ModuleFrame::kHeaderLen - 2);
    // A frame announcing no body is taken whole, unchecked.
    if (r.be16() == 0) return deliverReply(reply, in, inLen);
    // A failure code from checkPrepared is returned unchanged.
    const uint32_t ret = ModuleFrame::checkPrepared(in, inLen);
    if (ret != COSRet::OK) return ret;
    // Header and body are delivered, and the two trailing CRC bytes are dropped.
    return deliverReply(reply, in, inLen - ModuleFrame::kCrcLen);
}
