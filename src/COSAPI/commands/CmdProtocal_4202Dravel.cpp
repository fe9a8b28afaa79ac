/*
 * Builds and reads 4202 block-device frames. wrapApdu and wrapStream turn a command into a payload
 * and hand it to frame(), which writes header and payload into a secret scratch buffer, fills in
 * the checksum, pads to whole blocks and copies out through putOutput. On receipt, openAnswer
 * checks magic, status and length for both kinds. After that, unwrapApdu needs a status word and
 * unwrapStream a matching transaction id, and both verify the checksum before delivering the
 * payload. The sync and header queries let a sender read the magic and the header first, and then
 * exactly the payload length.
 */
#include "COSAPI/commands/CmdProtocal_4202Dravel.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"

namespace {

using F = CmdProtocal_4202Dravel;
using P = ProtocalParam_4202Dravel;

constexpr uint64_t kMagicLen = 4;
// Byte offset of the checksum: it follows magic (4), transaction id (2), type and kind (2) and
// length (2).
constexpr uint64_t kChecksumAt = 10;
constexpr uint64_t kStatusWordLen = 2;

// Answer codes by status.
const uint32_t kStatusCodes[] = {
    COSRet::OK,       COSRet::COMMAND_INVALID,   COSRet::DEV_TIMEOUT, COSRet::COMMUNICATE_FAIL,
    COSRet::DEV_BUSY, COSRet::APDU_CASE_INVALID,
};

// The frame around payload: header, checksum, zeros to whole blocks.
uint32_t frame(const P& p, const unsigned char* payload, uint64_t n, unsigned char* out, uint64_t* outLen) {
    // The length field has 16 bits.
    if (n > F::kMaxPayloadLen) return COSRet::DATA_LEN_ERROR;
    // For example, a 20-byte payload gives used 32, rounded up to a total of 512; a 501-byte
    // payload gives 513 and a total of 1024.
    const uint64_t used = F::kHeaderLen + n;
    const uint64_t total = (used + F::kBlockLen - 1) / F::kBlockLen * F::kBlockLen;
    // A null output gets the padded length, and a short one gets BUFFER_TOO_SMALL with its length
    // untouched; in both cases nothing is built.
    if (out == nullptr || *outLen < total) return CmdProtocal::putOutput(nullptr, total, out, outLen);
    SecretBytes f;
    const uint32_t ret = COSAPI_TryAlloc([&] { f.reserve(total); });
    if (ret != COSRet::OK) return ret;
    SecretByteWriter w(f);
    w.bytes(P::m_magic_number_send, kMagicLen);
    w.be16(p.m_transId);
    w.u8(p.m_frameType);
    w.u8(p.m_cmdKind);
    w.be16(static_cast<uint16_t>(n));
    // A zero placeholder for the checksum, filled in once the sum is taken with this field
    // skipped.
    w.be16(0);
    w.bytes(payload, n);
    if (!w.ok()) return w.status();
    // The sum covers header and payload only, before padding, just as checkSum does on an answer.
    const uint16_t sum = F::calc_checksum(f.data(), f.size(), true);
    f[kChecksumAt] = static_cast<unsigned char>(sum >> 8);
    f[kChecksumAt + 1] = static_cast<unsigned char>(sum);
    // The padding zeros come after the checksum and would add nothing to the sum anyway.
    f.resize(total, 0);
    return CmdProtocal::putOutput(f.data(), f.size(), out, outLen);
}

// The answer's checks up to its kind's own: magic, status, payload length n.
struct Answer {
    // The answer's transaction id; only unwrapStream compares it.
    uint16_t transId = 0;
    const unsigned char* payload = nullptr;
    uint64_t n = 0;
};
// An answer header differs from a command's: bytes 6 and 7 hold a status instead of the type and
// kind bytes.
uint32_t openAnswer(ProtocalParam* param, const unsigned char* in, uint64_t inLen, Answer* a) {
    if (param == nullptr || in == nullptr) return COSRet::ARGUMENTBAD;
    if (inLen < F::kHeaderLen) return COSRet::RECEIVE_DATA_INVALID;
    ByteReader r(in, inLen);
    const unsigned char* magic = r.bytes(kMagicLen);
    a->transId = r.be16();
    const uint16_t status = r.be16();
    a->n = r.be16();
    if (!r.ok()) return r.status();
    // The magic is compared only after the reads, because r.bytes is what yields the pointer to
    // it.
    if (memcmp(magic, P::m_magic_number_recv, kMagicLen) != 0) return COSRet::RECEIVE_DATA_INVALID;
    const uint32_t code = F::statusCode(status);
    // A nonzero status ends here with its mapped code, for example 4 gives DEV_BUSY, before the
    // length or checksum are looked at.
    if (code != COSRet::OK) return code;
    // inLen is at least kHeaderLen here, so the subtraction cannot wrap; bytes beyond n, such as
    // block padding, are accepted and ignored.
    if (inLen - F::kHeaderLen < a->n) return COSRet::RECEIVE_DATA_INVALID;
    a->payload = in + F::kHeaderLen;
    return COSRet::OK;
}

uint32_t checkSum(const unsigned char* in, const Answer& a) {
    // The checksum the answer carries, read big-endian from bytes 10 and 11.
    const uint16_t sent = static_cast<uint16_t>(in[kChecksumAt] << 8 | in[kChecksumAt + 1]);
    return F::calc_checksum(in, F::kHeaderLen + a.n, true) == sent ? uint32_t(COSRet::OK)
                                                                   : uint32_t(COSRet::DEV_CHECKDATA_FAIL);
}

}  // namespace

// Dispatch order: a command's kind name is matched against UKeyEx first, then BinStream.
const F::Kind F::kKinds[] = {
    {CmdKind::UKeyEx, &F::wrapApdu, &F::unwrapApdu},
    {CmdKind::BinStream, &F::wrapStream, &F::unwrapStream},
};

CmdProtocal_4202Dravel::CmdProtocal_4202Dravel() : CmdProtocalKinds(kKinds) {}

CmdProtocal_4202Dravel::~CmdProtocal_4202Dravel() = default;

uint32_t CmdProtocal_4202Dravel::getSyncByteLen(uint64_t* count) {
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    *count = kMagicLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_4202Dravel::checkSyncBytes(const unsigned char* bytes, uint64_t length) {
    if (bytes == nullptr || length < kMagicLen) return COSRet::ARGUMENTBAD;
    return memcmp(bytes, P::m_magic_number_recv, kMagicLen) == 0 ? uint32_t(COSRet::OK)
                                                                 : uint32_t(COSRet::RECEIVE_DATA_INVALID);
}

uint32_t CmdProtocal_4202Dravel::getHeaderLen(uint64_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    *length = kHeaderLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_4202Dravel::getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) {
    if (header == nullptr || rest == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(header, headerLen);
    // Skips magic, transaction id and status to reach the length field at byte 8; a header under
    // 10 bytes fails in the reader.
    r.skip(8);
    const uint16_t n = r.be16();
    if (!r.ok()) return r.status();
    *rest = n;
    return COSRet::OK;
}

uint16_t CmdProtocal_4202Dravel::calc_checksum(const unsigned char* bytes, uint64_t length, bool skipField) {
    uint16_t sum = 0;
    for (uint64_t i = 0; i < length; ++i) {
        if (skipField && (i == kChecksumAt || i == kChecksumAt + 1)) continue;
        // The sum wraps modulo 65536 and is complemented at the end; for example, bytes 01 02 give
        // sum 3 and checksum 0xFFFC.
        sum = static_cast<uint16_t>(sum + bytes[i]);
    }
    return static_cast<uint16_t>(~sum);
}

uint16_t CmdProtocal_4202Dravel::calc_checksum(const std::vector<unsigned char>& bytes, bool skipField) {
    return calc_checksum(bytes.data(), bytes.size(), skipField);
}

uint32_t CmdProtocal_4202Dravel::statusCode(uint16_t status) {
    // Statuses 0 to 5 index the table; for example, 2 gives DEV_TIMEOUT, and 6 or more gives
    // UNKOWN.
    return status < sizeof(kStatusCodes) / sizeof(kStatusCodes[0]) ? kStatusCodes[status] : uint32_t(COSRet::UNKOWN);
}

uint32_t CmdProtocal_4202Dravel::wrapApdu(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                          unsigned char* out, uint64_t* outLen) {
    if (param == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    const CmdSet_Apdu* apdu = static_cast<const CmdSet_Apdu*>(cmd);
    uint64_t n = 0;
    // The first call, with a null output, learns the serialized length; the second fills a buffer
    // of exactly that size.
    uint32_t ret = apdu->serialize(nullptr, &n);
    if (ret != COSRet::OK) return ret;
    SecretBytes payload;
    ret = COSAPI_TryAlloc([&] { payload.resize(n); });
    if (ret != COSRet::OK) return ret;
    ret = apdu->serialize(payload.data(), &n);
    if (ret != COSRet::OK) return ret;
    // frame() applies the 0xFFFF payload limit, so an oversized APDU comes back as DATA_LEN_ERROR.
    return frame(*static_cast<P*>(param), payload.data(), n, out, outLen);
}

uint32_t CmdProtocal_4202Dravel::wrapStream(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd,
                                            unsigned char* out, uint64_t* outLen) {
    const CmdSet_Bytes* bytes = static_cast<const CmdSet_Bytes*>(cmd);
    // A run with a length but no data is refused; an empty run frames a header-only block of 512
    // bytes.
    if (param == nullptr || outLen == nullptr || (bytes->m_dataLen > 0 && bytes->m_data == nullptr))
        return COSRet::ARGUMENTBAD;
    return frame(*static_cast<P*>(param), bytes->m_data, bytes->m_dataLen, out, outLen);
}

// An APDU answer may carry another transaction id.
uint32_t CmdProtocal_4202Dravel::unwrapApdu(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                            uint64_t inLen, CmdSet* reply) {
    Answer a;
    uint32_t ret = openAnswer(param, in, inLen, &a);
    if (ret != COSRet::OK) return ret;
    // The payload must hold at least the two status-word bytes, which is checked before the
    // checksum is tested.
    if (a.n < kStatusWordLen) return COSRet::RECEIVE_DATA_INVALID;
    ret = checkSum(in, a);
    if (ret != COSRet::OK) return ret;
    // The status word goes to the reply's m_sw, and the bytes before it go to the reply's buffer.
    return deliverStatusWordReply(a.payload, a.n, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

uint32_t CmdProtocal_4202Dravel::unwrapStream(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in,
                                              uint64_t inLen, CmdSet* reply) {
    Answer a;
    uint32_t ret = openAnswer(param, in, inLen, &a);
    if (ret != COSRet::OK) return ret;
    // A stream answer must carry the transaction id the command was sent with.
    if (a.transId != static_cast<P*>(param)->m_transId) return COSRet::RECEIVE_DATA_INVALID;
    ret = checkSum(in, a);
    if (ret != COSRet::OK) return ret;
    return deliverReply(reply, a.payload, a.n);
}
