/*
 * Loads firmware into the sensor's boot loader as a chain of raw messages. downloadFPModuleCOS
 * checks the image, then sends start, set-up, the full chunks, the remaining chunk and finish, in
 * that order. Every message except finish must be accepted before the next one goes out. Each
 * message passes through send, which wraps it in a pure byte stream and judges only the reply's
 * first two bytes. sendChunk builds the chunk header around the data, and onDownloadCOS hands the
 * family's image arguments on unchanged.
 */
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"

#include <cstring>

#include "COSAPI/COSCommon.h"

namespace {
constexpr unsigned char kStart = 0x10;
constexpr unsigned char kSetUp = 0x22;
constexpr unsigned char kChunk = 0x21;
constexpr unsigned char kChunkFlag = 0x01;
constexpr unsigned char kFinish[] = {0x12, 0x01};

// Writes the low bytes of value, least significant first: the load address 0x80000000 in four
// bytes becomes 00 00 00 80.
void putLE(unsigned char* at, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
}  // namespace

DevAPI_USBEgisBootLoader::DevAPI_USBEgisBootLoader(BaseAPIEx_WBFKey* sender) : DevAPI_WithInfoSteps(sender) {}

DevAPI_USBEgisBootLoader::~DevAPI_USBEgisBootLoader() = default;

uint32_t DevAPI_USBEgisBootLoader::onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) {
    return downloadFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_USBEgisBootLoader::send(void* device, void* context, const unsigned char* message, size_t length) {
    CmdSet_PureBinStream cmd;
    CmdSet_PureBinStream reply;
    uint32_t ret = cmd.compose(message, length);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_WBFKey param;
    ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param, &cmd,
                                &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // A reply shorter than two bytes counts as refused, the same as one whose first two bytes are
    // not both zero.
    const bool accepted = reply.m_inDataLen >= 2 && reply.m_inData[0] == 0x00 && reply.m_inData[1] == 0x00;
    return accepted ? uint32_t(COSRet::OK) : uint32_t(COSRet::DEV_RUN_COMMAND_FAIL);
}

uint32_t DevAPI_USBEgisBootLoader::sendChunk(void* device, void* context, uint32_t address, const unsigned char* data,
                                             size_t length) {
    // Every byte after the first starts at zero, so bytes 8 and 9 of the lead stay 00. The length
    // must not exceed kChunkLen, and both callers keep to that.
    unsigned char message[kChunkLead + kChunkLen] = {kChunk};
    putLE(message + 1, address, 4);
    message[5] = kChunkFlag;
    putLE(message + 6, length, 2);
    if (length > 0) {
        memcpy(message + kChunkLead, data, length);
    }
    return send(device, context, message, kChunkLead + length);
}

uint32_t DevAPI_USBEgisBootLoader::downloadFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                       unsigned long length, COSAPI_ProgressCallback callback,
                                                       void* userData) {
    uint32_t ret = checkImage(checkSender(), image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // An image of exactly kImageCapacity bytes is still taken.
    if (length > kImageCapacity) {
        return COSRet::DATA_LEN_ERROR;
    }
    reportProgress(callback, userData, 0, length);
    ret = send(device, context, &kStart, 1);
    if (ret != COSRet::OK) {
        return ret;
    }
    unsigned char setUp[12] = {kSetUp};
    putLE(setUp + 1, kLoadAddress, 4);
    putLE(setUp + 5, kImageCapacity, 4);
    ret = send(device, context, setUp, sizeof(setUp));
    uint32_t address = kLoadAddress;
    unsigned long done = 0;
    // For 10000 bytes, chunks go to 0x80000000 and 0x80001000, leaving done at 8192 and a last
    // chunk of 1808 bytes at 0x80002000. For 8192 bytes the last chunk is empty and its message is
    // only the 10-byte lead.
    while (ret == COSRet::OK && length - done >= kChunkLen) {
        ret = sendChunk(device, context, address, image + done, kChunkLen);
        done += kChunkLen;
        address += kChunkLen;
        if (ret == COSRet::OK) {
            reportProgress(callback, userData, done, length);
        }
    }
    // The rest, also when nothing is left.
    if (ret == COSRet::OK) {
        ret = sendChunk(device, context, address, image == nullptr ? nullptr : image + done, length - done);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    (void)send(device, context, kFinish, sizeof(kFinish));
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
