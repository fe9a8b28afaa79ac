/*
 * Updates firmware from a hex text image. HexLineImage yields one frame per line, and
 * updateFPModuleCOS sends each frame through sendLine until a frame of length 0 marks the end.
 * sendLine wraps the frame in a byte stream, exchanges it, and maps the status byte at offset 8 of
 * the reply through the module's status table. The first failing line ends the update with its
 * code.
 */
#include "COSAPI/device/DevAPI_WBFFPLoader.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/device/HexLineImage.h"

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

// Nothing is read from the device: the result is that of the readiness check or the flags check.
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
    // A reply of 8 bytes or fewer has no status byte, so the reader fails and its status is
    // returned.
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
    HexLineImage lines(image, length, true);
    for (;;) {
        // Progress is reported before each line from the position already consumed, and one more
        // report with the full length follows the last line.
        reportProgress(callback, userData, lines.position(), length);
        const unsigned char* frame = nullptr;
        unsigned long frameLen = 0;
        ret = lines.next(&frame, &frameLen);
        if (ret != COSRet::OK) {
            return ret;
        }
        if (frameLen == 0) {
            break;
        }
        ret = sendLine(device, context, frame, frameLen);
        if (ret != COSRet::OK) {
            return ret;
        }
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
