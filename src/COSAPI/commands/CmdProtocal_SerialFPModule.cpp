/*
 * Frames fingerprint-module traffic on a serial line in five kinds, all but the raw stream inside
 * the module frame. The reader first uses the sync hooks, then getHeaderLen and getLenAfterHeader
 * to learn how many bytes follow the header. Extended APDUs are serialized into the module body,
 * raw APDU bytes go in as they stand, and prepared frames are only sealed. On the way back the
 * opened body yields the status word for extended APDUs, or is delivered whole.
 */
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/ModuleFrame.h"

// Bound to ModuleFrame's array, so the sync bytes here and in the frame code are the same four.
const unsigned char (&CmdProtocal_SerialFPModule::m_sync)[4] = ModuleFrame::kSync;

using F = CmdProtocal_SerialFPModule;
const F::Kind F::kKinds[] = {
    {CmdKind::SModule, &F::wrapCmd_SModule, &F::unwrapCmd_SModule},
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
    {CmdKind::SModuleBin, &F::wrapCmd_SModuleBin, &F::unwrapCmd_SModuleBin},
    {CmdKind::UKeyEx, &F::wrapCmd_UKeyEx, &F::unwrapCmd_UKeyEx},
    {CmdKind::UKeyBin, &F::wrapCmd_UKeyBin, &F::unwrapCmd_UKeyBin},
};

CmdProtocal_SerialFPModule::CmdProtocal_SerialFPModule() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SerialFPModule::~CmdProtocal_SerialFPModule() = default;

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* count) {
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    *count = sizeof(m_sync);
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const unsigned char* bytes, uint64_t length) {
    if (bytes == nullptr) return COSRet::ARGUMENTBAD;
    // A buffer shorter than the four sync bytes, or one that differs from them, counts as invalid
    // received data.
    if (length < sizeof(m_sync) || memcmp(bytes, m_sync, sizeof(m_sync)) != 0) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncByte(unsigned char byte, uint64_t position) {
    // Checks one byte as it arrives; a position past the fourth sync byte never matches.
    if (position >= sizeof(m_sync) || byte != m_sync[position]) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::getHeaderLen(uint64_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    *length = ModuleFrame::kHeaderLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::getLenAfterHeader(const unsigned char* header, uint64_t headerLen,
                                                       uint64_t* rest) {
    // The count is read from the frame header's length field through ModuleFrame.
    return ModuleFrame::lengthAfterHeader(header, headerLen, rest);
}

// ---- wrap ----

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                     unsigned char* out, uint64_t* outLen) {
    return ModuleFrame::wrapCommand(crypt, cmd, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                    unsigned char* out, uint64_t* outLen) {
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    uint64_t need = 0;
    // The first pass, with no buffer, only asks for the serialized size.
    uint32_t ret = c->serialize(nullptr, &need);
    if (ret != COSRet::OK) return ret;
    // The size is checked before allocating, so an APDU too long for a frame body fails with
    // DATA_LEN_ERROR.
    if (need > ModuleFrame::kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    SecretBytes body;
    ret = COSAPI_TryAlloc([&] { body.resize(need); });
    if (ret != COSRet::OK) return ret;
    // The second pass fills the buffer, with need passed as its capacity.
    ret = c->serialize(body.data(), &need);
    if (ret != COSRet::OK) return ret;
    // The serialized APDU becomes the frame body, wrapped under the crypt block.
    return ModuleFrame::wrap(crypt, body, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                     unsigned char* out, uint64_t* outLen) {
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    // The command's m_apdu bytes are framed as they are, with no serialization step.
    return ModuleFrame::wrap(crypt, static_cast<const CmdSet_UKeyBin*>(cmd)->m_apdu, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                        unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // The caller's prepared frame is only sealed, and the crypt block is not used.
    return ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                       unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*,
                                                       const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    return ModuleFrame::openReply(crypt, in, inLen, reply);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, ProtocalParam*,
                                                      const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    SecretBytes body;
    uint32_t ret = ModuleFrame::openApdu(crypt, in, inLen, body);
    if (ret != COSRet::OK) return ret;
    // The last two body bytes are the status word, high byte first, and the rest is the data. For
    // example, body 01 02 90 00 gives m_sw 0x9000 and data 01 02.
    const uint64_t dataLen = body.size() - 2;
    static_cast<CmdSet_Apdu*>(reply)->m_sw = ByteReader(body.data() + dataLen, 2).be16();
    return deliverReply(reply, body.data(), dataLen);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, ProtocalParam*,
                                                       const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    SecretBytes body;
    uint32_t ret = ModuleFrame::openApdu(crypt, in, inLen, body);
    if (ret != COSRet::OK) return ret;
    // The status word stays at the end of the delivered bytes.
    return deliverReply(reply, body.data(), body.size());
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                          uint64_t inLen, CmdSet* reply) {
    // ModuleFrame checks the prepared reply and delivers it.
    return ModuleFrame::takePrepared(in, inLen, reply);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                         uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}
