/*
 * Turns loader commands into single lines ("U", body, line feed) and turns a reply line back into
 * data plus a status word. Both wrap functions check the command, build the body and pass it to
 * putLine, which frames the body and hands the line out through putOutput. A text command's body
 * is its bytes unchanged; a binary command's body is its bytes as hex text. Replies of both kinds
 * go through one unwrap function, which checks the framing, hex-decodes the body and splits off
 * the trailing status word before delivering the rest.
 */
#include "COSAPI/commands/CmdProtocal_SerialVNR.h"

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

using F = CmdProtocal_SerialVNR;
const F::Kind F::kKinds[] = {
    {CmdKind::VNRTextCmd, &F::wrapCmd_VNRTextCmd, &F::unwrapCmd_VNRLine},
    {CmdKind::VNRBinCmd, &F::wrapCmd_VNRBinCmd, &F::unwrapCmd_VNRLine},
};

namespace {
// "U", body, line feed.
uint32_t putLine(const unsigned char* body, uint64_t bodyLen, unsigned char* out, uint64_t* outLen) {
    SecretBytes line;
    // The line is built inside COSAPI_TryAlloc, so any failure there ends the call with its code
    // before putOutput runs.
    const uint32_t ret = COSAPI_TryAlloc([&] {
        // Two bytes more than the body, for the "U" and the line feed; a 3-byte body gives a
        // 5-byte line.
        line.reserve(bodyLen + 2);
        line.push_back(CmdProtocal_SerialVNR::kLineStart);
        line.insert(line.end(), body, body + bodyLen);
        line.push_back(CmdProtocal_SerialVNR::kLineEnd);
    });
    if (ret != COSRet::OK) return ret;
    return CmdProtocal::putOutput(line.data(), line.size(), out, outLen);
}
}  // namespace

CmdProtocal_SerialVNR::CmdProtocal_SerialVNR() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SerialVNR::~CmdProtocal_SerialVNR() = default;

uint32_t CmdProtocal_SerialVNR::wrapCmd_VNRTextCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    // An empty text with a data pointer is the line "U" and its line feed.
    if (c->m_data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    return putLine(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_SerialVNR::wrapCmd_VNRBinCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    if (c->m_data == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    // The binary data is bounded before its hex text, twice as long, is sized.
    if (c->m_dataLen > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;
    size_t textLen = 0;
    // The first call, with a null buffer, only reports the size the conversion needs; the second
    // call fills a buffer of that size.
    uint32_t ret = COSCommon_CommUtilRetConvert(CommUtil_Hex2String(c->m_data, c->m_dataLen, nullptr, &textLen, 1));
    if (ret != COSRet::OK) return ret;
    std::vector<char> text;
    ret = COSAPI_TryAlloc([&] { text.resize(textLen); });
    if (ret != COSRet::OK) return ret;
    ret = COSCommon_CommUtilRetConvert(CommUtil_Hex2String(c->m_data, c->m_dataLen, text.data(), &textLen, 1));
    if (ret != COSRet::OK) return ret;
    // Without the terminating zero of the conversion.
    return putLine(reinterpret_cast<const unsigned char*>(text.data()), 2 * c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_SerialVNR::unwrapCmd_VNRLine(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                  uint64_t inLen, CmdSet* reply) {
    // A reply must be at least kMinReplyLen bytes, begin with "U" and end with the line feed;
    // anything else is refused before decoding.
    if (in == nullptr || inLen < kMinReplyLen || in[0] != kLineStart || in[inLen - 1] != kLineEnd)
        return COSRet::ARGUMENTBAD;
    // Exactly the bytes between "U" and the line feed; a zero byte among them
    // is refused like any other byte that is no hex digit.
    const unsigned char* body = in + 1;
    const uint64_t bodyLen = inLen - 2;
    if (memchr(body, 0, bodyLen) != nullptr) return COSRet::ARGUMENTBAD;
    // The text is copied into a std::string so the converter gets zero-terminated text; the
    // zero-byte check above keeps that text from ending early.
    std::string text;
    SecretBytes decoded;
    uint32_t ret = COSAPI_TryAlloc([&] {
        text.assign(reinterpret_cast<const char*>(body), bodyLen);
        // Half the hex length plus one byte is room for every pair of digits the body can hold.
        decoded.resize(bodyLen / 2 + 1);
    });
    if (ret != COSRet::OK) return ret;
    size_t count = decoded.size();
    ret = COSCommon_CommUtilRetConvert(CommUtil_String2Hex(text.c_str(), decoded.data(), &count));
    if (ret != COSRet::OK) return ret;
    // At least the two status bytes must decode, and the converter must not report more bytes than
    // the buffer holds.
    if (count < 2 || count > decoded.size()) return COSRet::ARGUMENTBAD;

    // The status word is kept even when the data does not fit the reply.
    const uint64_t dataLen = count - 2;
    // Example: the body "12349000" decodes to 12 34 90 00, so count is 4 and dataLen 2; m_sw
    // becomes 0x9000 and the data 12 34 are delivered.
    static_cast<CmdSet_VNRCmd*>(reply)->m_sw = static_cast<uint16_t>(decoded[dataLen] << 8 | decoded[dataLen + 1]);
    return deliverReply(reply, decoded.data(), dataLen);
}
