/*
 * Builds and opens the frames exchanged with the module. A frame is the sync bytes, a zero byte, a
 * flag at offset 5, a two-byte body length (high byte first), the body and a CRC-16 of the body as
 * sent. Commands go through commandBody, then build, which encrypts with SM4 in CBC mode when
 * crypt is given, then wrap into the caller's buffer. Replies pass checkFrame and open, which
 * decrypts flagged bodies, before openReply or openApdu split them. The Prepared functions only
 * add or check the CRC of frames built elsewhere.
 */
#include "COSAPI/commands/ModuleFrame.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/FrameBuffer.h"

const unsigned char ModuleFrame::kSync[4] = {0xEF, 0x01, 0xFF, 0xFF};

namespace {
constexpr uint64_t kSm4BlockLen = 16;
// Offset of the flag byte; bit 0 set means the body is encrypted.
constexpr uint64_t kFlagOffset = 5;

// Checks a received frame: the length field must not point past what was
// received, CRC included, and the CRC must match the body as sent.
uint32_t checkFrame(const unsigned char* in, uint64_t inLen, ModuleFrame::CrcAt crcAt, uint8_t* flag,
                    const unsigned char** sent, uint64_t* bodyLen) {
    // A read past inLen makes the reader fail, and the check below returns its status.
    ByteReader r(in, inLen);
    r.skip(kFlagOffset);
    *flag = r.u8();
    *bodyLen = r.be16();
    *sent = r.bytes(*bodyLen);
    // This stops a length field that points past the received bytes, or a frame with no room for
    // the CRC behind the body.
    if (!r.need(ModuleFrame::kCrcLen)) return r.status();
    // Example: 20 received bytes whose body ends at offset 14. CRC_AFTER_BODY reads bytes 14 and
    // 15; CRC_AT_END reads bytes 18 and 19, allowing bytes between the body and the CRC.
    const uint16_t crc = crcAt == ModuleFrame::CRC_AT_END
                             ? ByteReader(in + inLen - ModuleFrame::kCrcLen, ModuleFrame::kCrcLen).be16()
                             : r.be16();
    // The CRC covers the body as received, which is ciphertext when the body is encrypted.
    if (CmdProtocal::crc16_calc(*sent, *bodyLen) != crc) return COSRet::RECEIVE_DATA_INVALID;
    return COSRet::OK;
}

// High byte first, like the length field.
void putCrc(unsigned char* at, uint16_t crc) {
    at[0] = static_cast<unsigned char>(crc >> 8);
    at[1] = static_cast<unsigned char>(crc);
}
}  // namespace

uint32_t ModuleFrame::cryptBody(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, bool encrypt,
                                SecretBytes& out) {
    // The buffers hold 128 bytes, but only the stored lengths are filled.
    if (crypt == nullptr || !cryptUsable(crypt->m_key, crypt->m_keyLen, crypt->m_iv, crypt->m_ivLen))
        return COSRet::ARGUMENTBAD;
    // One extra block of room, because the output may be longer than the input; afterwards it is
    // shrunk to outLen.
    uint32_t ret = COSAPI_TryAlloc([&] { out.resize(inLen + kSm4BlockLen); });
    if (ret != COSRet::OK) return ret;
    uint64_t outLen = out.size();
    // The key and IV always go in at the fixed kCryptKeyLen and kCryptIvLen, whatever their stored
    // lengths, which cryptUsable has checked.
    ret = CommUtil_sm4_cbc(crypt->m_key, kCryptKeyLen, crypt->m_iv, kCryptIvLen, in, inLen, out.data(), &outLen, 1,
                           encrypt ? 1 : 0);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    out.resize(outLen);
    return COSRet::OK;
}

uint32_t ModuleFrame::commandBody(const CmdSet_SModule& cmd, SecretBytes& body) {
    // When the command has a data length, its data must be present.
    if (cmd.m_dataLen > 0 && cmd.m_data == nullptr) return COSRet::ARGUMENTBAD;
    // This checks the data alone before allocating. build checks again once the command byte and
    // any encryption have been added.
    if (cmd.m_dataLen > kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    return COSAPI_TryAlloc([&] {
        // The body is the command byte first, then the data: for example 1 + 4 bytes for four data
        // bytes.
        body.reserve(1 + cmd.m_dataLen);
        body.push_back(cmd.m_cmd);
        if (cmd.m_dataLen > 0) body.insert(body.end(), cmd.m_data, cmd.m_data + cmd.m_dataLen);
    });
}

uint32_t ModuleFrame::build(const CmdCryptParam* crypt, const unsigned char* body, uint64_t bodyLen,
                            SecretBytes& frame) {
    SecretBytes cipher;
    // Encryption comes first, so the flag, the length field and the CRC all describe the
    // ciphertext.
    if (crypt != nullptr) {
        uint32_t ret = cryptBody(crypt, body, bodyLen, true, cipher);
        if (ret != COSRet::OK) return ret;
        body = cipher.data();
        bodyLen = cipher.size();
    }
    // The length field has 16 bits.
    if (bodyLen > kMaxBodyLen) return COSRet::DATA_LEN_ERROR;
    uint32_t ret = COSAPI_TryAlloc([&] { frame.resize(kHeaderLen + bodyLen + kCrcLen); });
    if (ret != COSRet::OK) return ret;
    memcpy(frame.data(), kSync, sizeof(kSync));
    // Byte 4 is always zero.
    frame[4] = 0x00;
    frame[kFlagOffset] = crypt != nullptr ? 0x01 : 0x00;
    frame[6] = static_cast<unsigned char>(bodyLen >> 8);
    frame[7] = static_cast<unsigned char>(bodyLen);
    if (bodyLen > 0) memcpy(frame.data() + kHeaderLen, body, bodyLen);
    // The CRC is taken over the body just copied and written behind it, high byte first.
    putCrc(frame.data() + kHeaderLen + bodyLen, CmdProtocal::crc16_calc(frame.data() + kHeaderLen, bodyLen));
    return COSRet::OK;
}

uint32_t ModuleFrame::wrap(const CmdCryptParam* crypt, const SecretBytes& body, unsigned char* out, uint64_t* outLen) {
    SecretBytes frame;
    uint32_t ret = build(crypt, body.data(), body.size(), frame);
    if (ret == COSRet::OK) ret = CmdProtocal::putOutput(frame.data(), frame.size(), out, outLen);
    // A plain frame may carry a key or a PIN.
    FrameBuffer::clear(frame.data(), frame.size());
    return ret;
}

uint32_t ModuleFrame::wrapCommand(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out, uint64_t* outLen) {
    if (cmd == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    SecretBytes body;
    // cmd must be a CmdSet_SModule, because the cast does not check.
    uint32_t ret = commandBody(*static_cast<const CmdSet_SModule*>(cmd), body);
    if (ret == COSRet::OK) ret = wrap(crypt, body, out, outLen);
    // The plain body is cleared whether framing succeeded or not.
    FrameBuffer::clear(body.data(), body.size());
    return ret;
}

uint32_t ModuleFrame::openReply(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CmdSet* reply,
                                CrcAt crcAt) {
    if (in == nullptr || reply == nullptr) return COSRet::ARGUMENTBAD;
    // The received bytes must go at least one byte beyond the header and the CRC.
    if (inLen <= kHeaderLen + kCrcLen) return COSRet::RECEIVE_DATA_INVALID;
    SecretBytes body;
    uint32_t ret = open(crypt, in, inLen, crcAt, body);
    // With CRC_AT_END, a zero length field passes the size test above but leaves no body; it is
    // refused here because the status byte is missing.
    if (ret == COSRet::OK && body.empty()) ret = COSRet::RECEIVE_DATA_INVALID;
    if (ret == COSRet::OK) {
        // The first body byte is the module's status and the rest is the reply data; reply must be
        // a CmdSet_SModule.
        static_cast<CmdSet_SModule*>(reply)->m_status = body[0];
        ret = CmdProtocal::deliverReply(reply, body.data() + 1, body.size() - 1);
    }
    // The body is plain, decrypted or not.
    FrameBuffer::clear(body.data(), body.size());
    return ret;
}

uint32_t ModuleFrame::open(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CrcAt crcAt,
                           SecretBytes& body) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    uint8_t flag = 0;
    const unsigned char* sent = nullptr;
    uint64_t bodyLen = 0;
    uint32_t ret = checkFrame(in, inLen, crcAt, &flag, &sent, &bodyLen);
    if (ret != COSRet::OK) return ret;
    // Only bit 0 of the flag is looked at.
    if (flag & 0x01) {
        // An encrypted reply cannot be opened without crypt parameters.
        if (crypt == nullptr) return COSRet::ARGUMENTBAD;
        if (bodyLen == 0) return COSRet::RECEIVE_DATA_INVALID;
        return cryptBody(crypt, sent, bodyLen, false, body);
    }
    // A plain body is copied, so the caller gets its own body in both cases.
    return COSAPI_TryAlloc([&] { body.assign(sent, sent + bodyLen); });
}

uint32_t ModuleFrame::openApdu(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, SecretBytes& body) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    // The input must go at least two bytes beyond the header and the CRC, and the body must still
    // hold two bytes after any decryption.
    if (inLen <= kHeaderLen + kCrcLen + 1) return COSRet::RECEIVE_DATA_INVALID;
    // APDU replies always carry the CRC right behind the body.
    uint32_t ret = open(crypt, in, inLen, CRC_AFTER_BODY, body);
    if (ret != COSRet::OK) return ret;
    return body.size() < 2 ? uint32_t(COSRet::RECEIVE_DATA_INVALID) : uint32_t(COSRet::OK);
}

uint32_t ModuleFrame::sealPrepared(const unsigned char* frame, uint64_t length, unsigned char* out, uint64_t* outLen) {
    // frame holds the header and body without a CRC, and at least one byte must follow the header.
    if (frame == nullptr || length <= kHeaderLen || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const uint64_t need = length + kCrcLen;
    // A null out only reports the size needed: length plus the CRC bytes.
    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;
    // memmove allows out to be the frame's own buffer, sealing the frame in place.
    memmove(out, frame, length);
    // The CRC covers every byte after the header, and the header's length field is not consulted.
    putCrc(out + length, CmdProtocal::crc16_calc(frame + kHeaderLen, length - kHeaderLen));
    *outLen = need;
    return COSRet::OK;
}

uint32_t ModuleFrame::checkPrepared(const unsigned char* in, uint64_t inLen, CrcAt crcAt) {
    // Input too short for a header and a CRC is ARGUMENTBAD here, not RECEIVE_DATA_INVALID as in
    // openReply.
    if (in == nullptr || inLen <= kHeaderLen + kCrcLen) return COSRet::ARGUMENTBAD;
    uint8_t flag = 0;
    const unsigned char* sent = nullptr;
    uint64_t bodyLen = 0;
    return checkFrame(in, inLen, crcAt, &flag, &sent, &bodyLen);
}

uint32_t ModuleFrame::takePrepared(const unsigned char* in, uint64_t inLen, CmdSet* reply, CrcAt crcAt) {
    uint32_t ret = checkPrepared(in, inLen, crcAt);
    if (ret != COSRet::OK) return ret;
    // The whole frame, header included, goes to the reply minus its last CRC bytes, and nothing is
    // decrypted.
    return CmdProtocal::deliverReply(reply, in, inLen - kCrcLen);
}

uint32_t ModuleFrame::lengthAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) {
    if (header == nullptr || rest == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(header, headerLen);
    // The length field is the header's last two bytes, and a shorter header makes the reader fail.
    r.skip(kHeaderLen - 2);
    const uint64_t bodyLen = r.be16();
    if (!r.ok()) return r.status();
    *rest = bodyLen + kCrcLen;
    return COSRet::OK;
}
