/*
 * Fills in the class-FE key family: its command table, the state polls for verification, the slot
 * list and deletion, and the sensor image. The image path runs captureImage, which starts a
 * capture, polls until the key reports it done, and then reads the chunks through imageCommand
 * under the sender's current key block. abortFP and captureImage share m_captureAborted: the abort
 * raises it, a capture clears it when it starts, and the poll checks it after each pause.
 */
#include "COSAPI/fingerprint/FPAPI_Key.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/ByteReader.h"

const char FPAPI_Key::kDeleteText[] = "u2f delete fp";

// The order follows Commands: enrol, verify, abort. The texts make enrol and verify case-3
// commands, and the abort is case 1.
const FPAPI_FEKey::Commands FPAPI_Key::kCommands = {
    {0x71, "u2f enroll fp", false, 0},
    {0x72, "u2f verify fp", false, 0},
    {0x10, nullptr, false, 0},
};

namespace {

// States in which the key is still capturing the image.
bool stillCapturing(uint32_t state) {
    // Any other non-zero state ends the capture at once and is returned as it is.
    return state == COSRet::DEV_WAITING || state == COSRet::DEV_FP_WAIT_FINGEROFF ||
           state == COSRet::DEV_FP_NO_FINGER || state == COSRet::DEV_FP_NOT_FULL_FINGER;
}

}  // namespace

FPAPI_Key::FPAPI_Key(BaseAPIEx_HIDKey* sender) : FPAPI_FEKey(sender, kCommands) {}

FPAPI_Key::~FPAPI_Key() = default;

uint32_t FPAPI_Key::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*, _COSAPI_VerifyFPResult*,
                                     uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret == COSRet::OK) ret = pollState(hDev, ctx, 1);
    if (ret != COSRet::OK) return ret;
    *count = 0;
    return COSRet::OK;
}

uint32_t FPAPI_Key::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    uint32_t ret = checkReady(count);
    CmdSet_UKeyEx reply;
    if (ret == COSRet::OK) ret = readList(hDev, ctx, &reply);
    if (ret != COSRet::OK) return ret;
    const uint64_t found = reply.m_inDataLen;
    if (records != nullptr) {
        // Each reply byte is one slot. For example, a key holding 3 fingers with *count 2 gets
        // *count 3 and BUFFER_TOO_SMALL, and nothing is written to records.
        if (*count < found) {
            *count = found;
            return COSRet::BUFFER_TOO_SMALL;
        }
        for (uint64_t i = 0; i < found; ++i) FPRecords::setIndex(&records[i], reply.m_inData[i]);
    }
    *count = found;
    return COSRet::OK;
}

uint32_t FPAPI_Key::deleteSlot(void* hDev, void* ctx, uint8_t p1) {
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, kDelete, p1, 0x00, reinterpret_cast<const unsigned char*>(kDeleteText), strlen(kDeleteText));
    return exchange(hDev, ctx, cmd, nullptr);
}

uint32_t FPAPI_Key::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // P1 0 asks the key to delete every finger, and count is not read in this case.
    if (records == nullptr) return deleteSlot(hDev, ctx, 0x00);
    // Every record is checked before any command is sent. An empty list sends nothing and returns
    // OK.
    for (uint64_t i = 0; i < count; ++i) {
        ret = checkSlot(records[i]);
        if (ret != COSRet::OK) return ret;
    }
    for (uint64_t i = 0; i < count && ret == COSRet::OK; ++i) {
        // The slot travels as slot + 1: slot 0 becomes P1 1 and slot 254 becomes P1 255, which
        // keeps P1 0 for every finger.
        ret = deleteSlot(hDev, ctx, static_cast<uint8_t>(records[i].index + 1));
    }
    return ret;
}

uint32_t FPAPI_Key::imageCommand(void* hDev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                                 CmdSet_UKeyEx* reply) {
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, ins, p1, p2);
    // The block is read from the sender at each call, so the block in force at that moment
    // protects the command.
    return exchange(hDev, ctx, cmd, reply, m_sender->m_pCurCryptParam);
}

uint32_t FPAPI_Key::captureImage(void* hDev, _cosDeviceContext* ctx, unsigned char* image, uint64_t* length) {
    // Cleared first, so an abort from before this capture does not cancel it.
    m_captureAborted.store(false);
    uint32_t ret = imageCommand(hDev, ctx, kImageStart, 0x00, 0x00, nullptr);
    if (ret != COSRet::OK) return ret;

    // The capture poll, bounded by its own limit whatever the transfers' time-out.
    const uint64_t start = m_clock();
    CmdSet_UKeyEx reply;
    for (;;) {
        ret = imageCommand(hDev, ctx, kImageRead, 0x00, 0x00, &reply);
        if (ret != COSRet::OK) return ret;
        // An empty poll reply has no state byte to read.
        if (reply.m_inDataLen == 0) return COSRet::RECEIVE_DATA_INVALID;
        const uint32_t state = RecvParser_SKF::fpState2COSRet(reply.m_inData[0]);
        if (state == COSRet::OK) break;
        if (!stillCapturing(state)) return state;
        // The limit is checked before the pause: when the clock shows 30000 ms or more since the
        // start, the capture ends.
        if (m_clock() - start >= kImagePollLimitMs) return COSRet::DEV_TIMEOUT;
        CommUtil_Sleep(kImagePollPauseMs);
        // The flag is checked after the pause, so an abort during a pause ends the capture before
        // the next poll is sent.
        if (m_captureAborted.load()) return COSRet::DEV_OP_CANCEL;
    }
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    r.skip(1);
    // The reply that reports the capture done carries the chunk count in its second byte; a
    // one-byte reply fails the reader and gives IN_DATA_INVALID.
    const uint8_t chunks = r.u8();
    if (!r.ok()) return COSRet::IN_DATA_INVALID;

    SecretBytes collected;
    // The reserve covers the largest possible image: 3 chunks reserve 10,200 bytes, and 255 chunks
    // reserve 867,000.
    ret = COSAPI_TryAlloc([&] { collected.reserve(chunks * kMaxChunkLength); });
    if (ret != COSRet::OK) return ret;
    for (unsigned i = 0; i < chunks; ++i) {
        // Chunk i is read as FE 78 01 i; for example, 3 chunks are read with P2 0, 1 and 2 in
        // turn, each into the same reply.
        ret = imageCommand(hDev, ctx, kImageRead, 0x01, static_cast<uint8_t>(i), &reply);
        if (ret != COSRet::OK) return ret;
        // Rejecting a larger chunk keeps the image within the reserved size.
        if (reply.m_inDataLen > kMaxChunkLength) return COSRet::IN_DATA_INVALID;
        collected.insert(collected.end(), reply.m_inData, reply.m_inData + reply.m_inDataLen);
    }
    // With 0 chunks, an empty image is handed out.
    return FPAPI::handOut(collected.data(), collected.size(), image, length);
}

uint32_t FPAPI_Key::abortFP(void* hDev, void* ctx) {
    // Raised before the command, which may wait for the capture's transfer.
    m_captureAborted.store(true);
    return FPAPI_FEKey::abortFP(hDev, ctx);
}

uint32_t FPAPI_Key::getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    _cosDeviceContext copy;
    // The capture and the abort both work on a copy of the caller's context.
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &copy);
    ret = type == kSensorImageType ? captureImage(hDev, &copy, image, length) : uint32_t(COSRet::NOT_SUPPORTED);
    (void)abortFP(hDev, &copy);
    return ret;
}
