#include "COSAPI/device/DevAPI_WBFFPLoader.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/ByteReader.h"

namespace {

// The next line feed at or after from, looking no further than the image's
// length and its first NUL; length when there is none.
unsigned long findLineFeed(const unsigned char* image, unsigned long length, unsigned long from) {
    for (unsigned long i = from; i < length && image[i] != '\0'; ++i) {
        if (image[i] == '\n') return i;
    }
    return length;
}

}  // namespace

DevAPI_WBFFPLoader::DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* sender)
    : DevAPI_WithPassThrough(sender), m_feature(COSAPI_New<COSFeature_FPModule>()) {}

DevAPI_WBFFPLoader::~DevAPI_WBFFPLoader() = default;

uint32_t DevAPI_WBFFPLoader::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = 0;
    return COSRet::OK;
}

uint32_t DevAPI_WBFFPLoader::getDeviceInfo(void*, void*, unsigned int flags, _COSAPI_DevInfo* info) {
    const uint32_t ret = checkReady(info);
    if (ret != COSRet::OK) {
        return ret;
    }
    return checkDevInfoFlags(flags);
}

uint32_t DevAPI_WBFFPLoader::sendLine(void* device, void* context, const unsigned char* frame, unsigned long length) {
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    uint32_t ret = cmd.compose(frame, length);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    ProtocalParam_WBFKey param;
    if (ret == COSRet::OK) {
        ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                    &cmd, &reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    r.skip(kStatusOffset);
    const uint8_t status = r.u8();
    if (!r.ok()) {
        return r.status();
    }
    return RecvParser_SModule::receiveData2COSRet(status);
}

uint32_t DevAPI_WBFFPLoader::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                               unsigned long length, COSAPI_ProgressCallback callback, void* userData) {
    uint32_t ret = checkReady(image);
    if (ret != COSRet::OK) {
        return ret;
    }
    char line[kMaxLineChars + 1];
    unsigned char frame[kMaxFrameLen];
    unsigned long cursor = 0;
    for (;;) {
        reportProgress(callback, userData, cursor, length);
        const unsigned long lineFeed = findLineFeed(image, length, cursor);
        // No further line feed, or an empty line: the image ends here.
        if (lineFeed >= length || lineFeed == cursor) {
            break;
        }
        unsigned long chars = lineFeed - cursor;
        if (chars > kMaxLineChars) {
            return COSRet::BUFFER_TOO_SMALL;
        }
        memcpy(line, image + cursor, chars);
        if (line[chars - 1] == '\r') {
            --chars;
        }
        line[chars] = '\0';
        size_t frameLen = sizeof(frame);
        ret = CommUtil_String2Hex(line, frame, &frameLen);
        if (ret != CommUtilRet::OK) {
            return COSCommon_CommUtilRetConvert(ret);
        }
        ret = sendLine(device, context, frame, frameLen);
        if (ret != COSRet::OK) {
            return ret;
        }
        cursor = lineFeed + 1;
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
