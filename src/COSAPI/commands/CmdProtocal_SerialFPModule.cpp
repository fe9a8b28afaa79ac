#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"

#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"

const unsigned char CmdProtocal_SerialFPModule::m_sync[4] = {0xEF, 0x01, 0xFF, 0xFF};

namespace {
constexpr uint64_t kSm4KeyLen = 16;
constexpr uint64_t kSm4BlockLen = 16;

const char kSModule[] = "CMDSET_SMODULE";
const char kBinStream[] = "CMDSET_BINSTREAM";
const char kSModuleBin[] = "CMDSET_SMODULEBIN";
const char kUKeyEx[] = "CMDSET_UKEYEX";
const char kUKeyBin[] = "CMDSET_UKEYBIN";
}  // namespace

CmdProtocal_SerialFPModule::CmdProtocal_SerialFPModule() = default;

CmdProtocal_SerialFPModule::~CmdProtocal_SerialFPModule() = default;

uint32_t CmdProtocal_SerialFPModule::getSyncByteLen(uint64_t* count) {
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    *count = sizeof(m_sync);
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncBytes(const unsigned char* bytes, uint64_t length) {
    if (bytes == nullptr) return COSRet::ARGUMENTBAD;
    if (length < sizeof(m_sync) || memcmp(bytes, m_sync, sizeof(m_sync)) != 0) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::checkSyncByte(unsigned char byte, uint64_t position) {
    if (position >= sizeof(m_sync) || byte != m_sync[position]) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

// ---- frame helpers ----

uint32_t CmdProtocal_SerialFPModule::cryptBody(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen,
                                               bool encrypt, std::vector<unsigned char>& out) {
    if (crypt == nullptr || crypt->m_key == nullptr || crypt->m_iv == nullptr) return COSRet::ARGUMENTBAD;
    // The buffers hold 128 bytes, but only the stored lengths are filled.
    if (crypt->m_keyLen < kSm4KeyLen || crypt->m_ivLen < kSm4BlockLen) return COSRet::ARGUMENTBAD;
    try {
        out.resize(inLen + kSm4BlockLen);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    uint64_t outLen = out.size();
    uint32_t ret = CommUtil_sm4_cbc(crypt->m_key, kSm4KeyLen, crypt->m_iv, kSm4BlockLen, in, inLen, out.data(), &outLen,
                                    1, encrypt ? 1 : 0);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    out.resize(outLen);
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::buildFrame(const CmdCryptParam* crypt, const unsigned char* body, uint64_t bodyLen,
                                                std::vector<unsigned char>& frame) {
    std::vector<unsigned char> cipher;
    if (crypt != nullptr) {
        uint32_t ret = cryptBody(crypt, body, bodyLen, true, cipher);
        if (ret != COSRet::OK) return ret;
        body = cipher.data();
        bodyLen = cipher.size();
    }
    // The length field has 16 bits.
    if (bodyLen > kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    try {
        frame.resize(kHeaderLen + bodyLen + kCrcLen);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    memcpy(frame.data(), m_sync, sizeof(m_sync));
    frame[4] = 0x00;
    frame[5] = crypt != nullptr ? 0x01 : 0x00;
    frame[6] = static_cast<unsigned char>(bodyLen >> 8);
    frame[7] = static_cast<unsigned char>(bodyLen);
    if (bodyLen > 0) memcpy(frame.data() + kHeaderLen, body, bodyLen);
    uint16_t crc = crc16_calc(frame.data() + kHeaderLen, bodyLen);
    frame[kHeaderLen + bodyLen] = static_cast<unsigned char>(crc >> 8);
    frame[kHeaderLen + bodyLen + 1] = static_cast<unsigned char>(crc);
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::openFrame(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen,
                                               bool crcAtEnd, std::vector<unsigned char>& body) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen < kHeaderLen + kCrcLen) return COSRet::RECEIVE_DATA_INVALID;
    const uint64_t bodyLen = (static_cast<uint64_t>(in[6]) << 8) | in[7];
    // The length field must not point past what was received.
    if (inLen - kHeaderLen - kCrcLen < bodyLen) return COSRet::RECEIVE_DATA_INVALID;
    const unsigned char* crcBytes = crcAtEnd ? in + inLen - kCrcLen : in + kHeaderLen + bodyLen;
    const uint16_t crc = crc16_calc(in + kHeaderLen, bodyLen);
    if (crcBytes[0] != static_cast<unsigned char>(crc >> 8) || crcBytes[1] != static_cast<unsigned char>(crc))
        return COSRet::RECEIVE_DATA_INVALID;

    if (in[5] & 0x01) {
        if (crypt == nullptr) return COSRet::ARGUMENTBAD;
        if (bodyLen == 0) return COSRet::RECEIVE_DATA_INVALID;
        return cryptBody(crypt, in + kHeaderLen, bodyLen, false, body);
    }
    try {
        body.assign(in + kHeaderLen, in + kHeaderLen + bodyLen);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    return COSRet::OK;
}

// ---- wrap ----

uint32_t CmdProtocal_SerialFPModule::wrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                             unsigned char* out, uint64_t* outLen) {
    if (cmd == nullptr) return COSRet::ARGUMENTBAD;
    const std::string& kind = cmd->getName();
    if (kind == kSModule) return wrapCmd_SModule(crypt, cmd, out, outLen);
    if (kind == kBinStream) return wrapCmd_BinStream(cmd, out, outLen);
    if (kind == kSModuleBin) return wrapCmd_SModuleBin(cmd, out, outLen);
    if (kind == kUKeyEx) return wrapCmd_UKeyEx(crypt, cmd, out, outLen);
    if (kind == kUKeyBin) return wrapCmd_UKeyBin(crypt, cmd, out, outLen);
    return COSRet::CMDSET_UNSUPPORT;
}

uint32_t CmdProtocal_SerialFPModule::wrapBody(const CmdCryptParam* crypt, const std::vector<unsigned char>& body,
                                              unsigned char* out, uint64_t* outLen) {
    std::vector<unsigned char> frame;
    uint32_t ret = buildFrame(crypt, body.data(), body.size(), frame);
    if (ret != COSRet::OK) return ret;
    return putOutput(frame.data(), frame.size(), out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out,
                                                     uint64_t* outLen) {
    const CmdSet_SModule* c = static_cast<const CmdSet_SModule*>(cmd);
    if ((c->m_dataLen > 0 && c->m_data == nullptr) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    if (c->m_dataLen > kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    std::vector<unsigned char> body;
    try {
        body.reserve(1 + c->m_dataLen);
        body.push_back(c->m_cmd);
        if (c->m_dataLen > 0) body.insert(body.end(), c->m_data, c->m_data + c->m_dataLen);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    return wrapBody(crypt, body, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out,
                                                    uint64_t* outLen) {
    const CmdSet_Apdu* c = static_cast<const CmdSet_Apdu*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    uint64_t need = 0;
    uint32_t ret = c->serialize(nullptr, &need);
    if (ret != COSRet::OK) return ret;
    if (need > kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    std::vector<unsigned char> body;
    try {
        body.resize(need);
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    ret = c->serialize(body.data(), &need);
    if (ret != COSRet::OK) return ret;
    return wrapBody(crypt, body, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out,
                                                     uint64_t* outLen) {
    const CmdSet_UKeyBin* c = static_cast<const CmdSet_UKeyBin*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    return wrapBody(crypt, c->m_apdu, out, outLen);
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_SModuleBin(const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (c->m_data == nullptr || c->m_dataLen <= kHeaderLen || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const uint64_t need = c->m_dataLen + kCrcLen;
    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;
    memmove(out, c->m_data, c->m_dataLen);
    uint16_t crc = crc16_calc(c->m_data + kHeaderLen, c->m_dataLen - kHeaderLen);
    out[c->m_dataLen] = static_cast<unsigned char>(crc >> 8);
    out[c->m_dataLen + 1] = static_cast<unsigned char>(crc);
    *outLen = need;
    return COSRet::OK;
}

uint32_t CmdProtocal_SerialFPModule::wrapCmd_BinStream(const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if ((c->m_data == nullptr && c->m_dataLen > 0) || outLen == nullptr) return COSRet::ARGUMENTBAD;
    return putOutput(c->m_data, c->m_dataLen, out, outLen);
}

// ---- unwrap ----

uint32_t CmdProtocal_SerialFPModule::unwrapCmd(const CmdCryptParam* crypt, ProtocalParam*, const unsigned char* in,
                                               uint64_t inLen, CmdSet* reply) {
    if (reply == nullptr) return COSRet::ARGUMENTBAD;
    const std::string& kind = reply->getName();
    if (kind == kSModule) return unwrapCmd_SModule(crypt, in, inLen, reply);
    if (kind == kBinStream) return unwrapCmd_BinStream(in, inLen, reply);
    if (kind == kSModuleBin) return unwrapCmd_SModuleBin(in, inLen, reply);
    if (kind == kUKeyEx) return unwrapCmd_UKeyEx(crypt, in, inLen, reply);
    if (kind == kUKeyBin) return unwrapCmd_UKeyBin(crypt, in, inLen, reply);
    return COSRet::CMDSET_UNSUPPORT;
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModule(const CmdCryptParam* crypt, const unsigned char* in,
                                                       uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen <= kHeaderLen + kCrcLen) return COSRet::RECEIVE_DATA_INVALID;
    std::vector<unsigned char> body;
    uint32_t ret = openFrame(crypt, in, inLen, true, body);
    if (ret != COSRet::OK) return ret;
    if (body.empty()) return COSRet::RECEIVE_DATA_INVALID;
    static_cast<CmdSet_SModule*>(reply)->m_status = body[0];
    return deliverReply(reply, body.data() + 1, body.size() - 1);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const unsigned char* in,
                                                      uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen <= kHeaderLen + kCrcLen + 1) return COSRet::RECEIVE_DATA_INVALID;
    std::vector<unsigned char> body;
    uint32_t ret = openFrame(crypt, in, inLen, false, body);
    if (ret != COSRet::OK) return ret;
    if (body.size() < 2) return COSRet::RECEIVE_DATA_INVALID;
    const uint64_t dataLen = body.size() - 2;
    static_cast<CmdSet_Apdu*>(reply)->m_sw = static_cast<uint16_t>((body[dataLen] << 8) | body[dataLen + 1]);
    return deliverReply(reply, body.data(), dataLen);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const unsigned char* in,
                                                       uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen <= kHeaderLen + kCrcLen + 1) return COSRet::RECEIVE_DATA_INVALID;
    std::vector<unsigned char> body;
    uint32_t ret = openFrame(crypt, in, inLen, false, body);
    if (ret != COSRet::OK) return ret;
    if (body.size() < 2) return COSRet::RECEIVE_DATA_INVALID;
    return deliverReply(reply, body.data(), body.size());
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_SModuleBin(const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (in == nullptr || inLen <= kHeaderLen + kCrcLen) return COSRet::ARGUMENTBAD;
    const uint64_t bodyLen = (static_cast<uint64_t>(in[6]) << 8) | in[7];
    if (inLen - kHeaderLen - kCrcLen < bodyLen) return COSRet::RECEIVE_DATA_INVALID;
    const uint16_t crc = crc16_calc(in + kHeaderLen, bodyLen);
    if (in[inLen - 2] != static_cast<unsigned char>(crc >> 8) || in[inLen - 1] != static_cast<unsigned char>(crc))
        return COSRet::RECEIVE_DATA_INVALID;
    return deliverReply(reply, in, inLen - kCrcLen);
}

uint32_t CmdProtocal_SerialFPModule::unwrapCmd_BinStream(const unsigned char* in, uint64_t inLen, CmdSet* reply) {
    if (in == nullptr && inLen > 0) return COSRet::ARGUMENTBAD;
    return deliverReply(reply, in, inLen);
}
