/*
 * Implements the 4202 service operations over the block-device sender, drawing one transaction id
 * per call. writeIndexFile cuts each 8194-byte record into three binary-stream packets, each
 * headed by block number, part and size mark. It sends them in order and stops at the first
 * failure to compose or send. getQuantumKeyUsage sends one APDU carrying the selector, maps its
 * status word, and builds a 32-bit counter from the first 8 reply bytes.
 */
#include "COSAPI/fingerprint/TestAPI_4202Dravel.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"

namespace {
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsUsage = 0xEB;
}  // namespace

// Out-of-class definitions of the constexpr arrays, which indexing by a runtime part odr-uses.
constexpr uint64_t TestAPI_4202Dravel::kPartLen[3];
constexpr uint8_t TestAPI_4202Dravel::kPartMark[3][2];

TestAPI_4202Dravel::TestAPI_4202Dravel(BaseAPIEx_4202Dravel* sender) : FamilyAPI(sender) {}

TestAPI_4202Dravel::~TestAPI_4202Dravel() = default;

uint32_t TestAPI_4202Dravel::writeIndexFile(void* hDev, void* ctx, uint8_t type, uint16_t count,
                                            const unsigned char* data) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    if (data == nullptr || type > kMaxType) {
        return COSRet::ARGUMENTBAD;
    }
    // Zero records succeed without drawing an id or sending anything.
    if (count == 0) {
        return COSRet::OK;
    }
    ProtocalParam_4202DravelCustom param;
    ret = Dravel4202_NewTransactionId(param);
    if (ret != COSRet::OK) {
        return ret;
    }
    const _cosDeviceContext* context = static_cast<const _cosDeviceContext*>(ctx);
    // Sized for the longest part, 5 + 3072 bytes; parts 1 and 2 (3072 and 2050 bytes) fit as well.
    unsigned char packet[kPacketHeadLen + kPartLen[0]];
    for (uint32_t i = 0; i < count; ++i) {
        // The block number wraps at 16 bits. Type 2, count 3, i 1 gives block 7; type 127, count
        // 1000, i 0 gives 127000 mod 65536 = 61464.
        const uint16_t block = static_cast<uint16_t>(uint32_t(type) * count + i);
        const unsigned char* record = data + uint64_t(i) * kRecordLen;
        uint64_t offset = 0;
        for (uint8_t part = 0; part < 3; ++part) {
            packet[0] = static_cast<unsigned char>(block >> 8);
            packet[1] = static_cast<unsigned char>(block);
            packet[2] = part;
            packet[3] = kPartMark[part][0];
            packet[4] = kPartMark[part][1];
            // The parts start at offsets 0, 3072 and 6144. The last ends at 6144 + 2050 = 8194,
            // exactly one record.
            memcpy(packet + kPacketHeadLen, record + offset, kPartLen[part]);
            offset += kPartLen[part];
            CmdSet_BinStream cmd;
            CmdSet_BinStream reply;
            ret = cmd.compose(packet, kPacketHeadLen + kPartLen[part]);
            if (ret == COSRet::OK) {
                ret = reply.resetInData();
            }
            if (ret == COSRet::OK) {
                ret = m_sender->sendCommand(hDev, context, nullptr, nullptr, &param, &cmd, &reply);
            }
            // Only the compose, reset and send results decide success. The first failure ends the
            // call, and packets sent before it stay sent.
            if (ret != COSRet::OK) {
                return ret;
            }
        }
    }
    return COSRet::OK;
}

uint32_t TestAPI_4202Dravel::getQuantumKeyUsage(void* hDev, void* ctx, uint8_t selector, uint32_t* usage) {
    uint32_t ret = checkReady(usage);
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_4202Dravel param;
    ret = Dravel4202_NewTransactionId(param);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKeyEx cmd;
    CmdSet_UKeyEx reply;
    // The selector is the single data byte; P1 and P2 are 0.
    ret = cmd.compose(kClass, kInsUsage, 0x00, 0x00, &selector, 1);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    if (ret == COSRet::OK) {
        ret = m_sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &cmd,
                                    &reply);
    }
    if (ret == COSRet::OK) {
        ret = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    const unsigned char* b = r.bytes(kUsageReplyLen);
    if (!r.ok()) {
        return r.status();
    }
    *usage = uint32_t(b[7]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return COSRet::OK;
}
