/*
 * Loader of the serial fingerprint modules for images already cut into records. updateFPModuleCOS
 * first walks the whole image with checkRecordStream and then sends each record unchanged as one
 * loader command with an 800 ms time-out, reporting progress before every record and once at the
 * end. getDeviceInfo sends a fixed seven-byte version query and stores one byte of the answer.
 * onDownloadCOS and downloadCOSFile ignore the image and return the sender check.
 */
#include "COSAPI/device/DevAPI_SerialFPLoader.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"

namespace {

// The time-out of every record exchange; it replaces the caller's.
constexpr uint32_t kRecordTimeoutMs = 800;
// Loader query of the COS version.
constexpr unsigned char kVersionQuery[] = {0xE0, 0xEE, 0x00, 0x00, 0x00, 0x00, 0x00};

// Header plus the 16-bit length stored low byte first at bytes 5 and 6: bytes 10 01 give 0x0110 =
// 272, so the record is 279 bytes. The caller must make sure seven bytes are present.
unsigned long recordLength(const unsigned char* record) {
    return DevAPI_SerialFPLoader::kRecordHeaderLength + (static_cast<unsigned long>(record[6]) << 8 | record[5]);
}

}  // namespace

DevAPI_SerialFPLoader::DevAPI_SerialFPLoader(BaseAPIEx_SerialFPModule* sender) : DevAPI_WithPassThrough(sender) {}

DevAPI_SerialFPLoader::~DevAPI_SerialFPLoader() = default;

uint32_t DevAPI_SerialFPLoader::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_COSVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_COSVERSION) == 0) {
        return ret;
    }
    CmdSet_SModule reply;
    ret = DevAPI_SendLoaderCommand<ProtocalParam_SerialFPModule>(
        m_sender, device, static_cast<const _cosDeviceContext*>(context), kVersionQuery, sizeof(kVersionQuery), &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // An empty reply leaves the reader failed, and its status is returned instead of a version.
    const uint8_t version = r.u8();
    if (!r.ok()) {
        return r.status();
    }
    // Only the first byte of the word is the loader's.
    reinterpret_cast<unsigned char*>(&info->ulCOSVersion)[0] = static_cast<unsigned char>(version + 1);
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs&) {
    return downloadCOSFile(device, context);
}

uint32_t DevAPI_SerialFPLoader::downloadCOSFile(void*, void*) {
    return checkSender();
}

uint32_t DevAPI_SerialFPLoader::checkRecordStream(const unsigned char* image, unsigned long length) {
    // A null image is accepted only with length 0, which passes as an empty stream.
    if (length > 0 && image == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    unsigned long offset = 0;
    while (offset < length) {
        unsigned long left = length - offset;
        // Fewer than seven bytes left, or a record longer than what is left, is DATA_LEN_ERROR:
        // with 100 bytes left a record declaring 272 data bytes needs 279. Each step advances at
        // least seven bytes, so the loop ends.
        if (left < kRecordHeaderLength || recordLength(image + offset) > left) {
            return COSRet::DATA_LEN_ERROR;
        }
        offset += recordLength(image + offset);
    }
    return COSRet::OK;
}

uint32_t DevAPI_SerialFPLoader::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                  unsigned long length, COSAPI_ProgressCallback callback,
                                                  void* userData) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) {
        return ret;
    }
    // A truncated record is refused before anything reaches the loader.
    ret = checkRecordStream(image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The caller's context is copied so that only this transfer uses the record time-out.
    _cosDeviceContext timed;
    BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &timed);
    timed.timeoutFlag = 1;
    timed.timeoutMs = kRecordTimeoutMs;

    CmdSet_SModule reply;
    unsigned long offset = 0;
    while (offset < length) {
        // Progress is the byte count already sent out of the whole image.
        reportProgress(callback, userData, offset, length);
        // checkRecordStream has already proved this record lies wholly inside the image.
        unsigned long size = recordLength(image + offset);
        ret = DevAPI_SendLoaderCommand<ProtocalParam_SerialFPModule>(m_sender, device, &timed, image + offset, size,
                                                                     &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        offset += size;
    }
    // The final report gives length of length once every record is accepted.
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
