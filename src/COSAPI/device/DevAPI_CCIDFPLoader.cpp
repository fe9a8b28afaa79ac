/*
 * Loader for CCID-reader devices that adds a reader reset on connection. It downloads an image of
 * hex text, one short APDU per decoded line. HexLineImage yields the lines in order. Each line is
 * checked against its Lc byte, composed and sent, and any failure stops the load at once.
 */
#include "COSAPI/device/DevAPI_CCIDFPLoader.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"
#include "COSAPI/device/HexLineImage.h"

DevAPI_CCIDFPLoader::DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* sender) : DevAPI_CCIDCommon(sender) {}

DevAPI_CCIDFPLoader::~DevAPI_CCIDFPLoader() = default;

uint32_t DevAPI_CCIDFPLoader::initdevice(void* device, void* context, const unsigned char* name, unsigned long length) {
    const uint32_t ret = DevAPI_CCIDCommon::initdevice(device, context, name, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Filled in by the reset but never read, because this loader has no use for the answer to
    // reset.
    uint64_t noAnswer = 0;
    return m_sender->resetReader(device, static_cast<const _cosDeviceContext*>(context), nullptr, &noAnswer);
}

uint32_t DevAPI_CCIDFPLoader::onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) {
    return downloadCOSFile(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_CCIDFPLoader::downloadCOSFile(void* device, void* context, const unsigned char* image,
                                              unsigned long length, COSAPI_ProgressCallback callback, void* userData) {
    uint32_t ret = checkReady(image);
    if (ret != COSRet::OK) {
        return ret;
    }
    HexLineImage lines(image, length, false);
    for (;;) {
        // Progress is reported at the byte offset before each line, so the last line sent never
        // shows 100; that comes only after the loop.
        reportProgress(callback, userData, lines.position(), length);
        const unsigned char* apdu = nullptr;
        unsigned long count = 0;
        ret = lines.next(&apdu, &count);
        if (ret != COSRet::OK) {
            return ret;
        }
        // A line with zero bytes marks the end of the image.
        if (count == 0) {
            break;
        }
        // Lc is the fifth byte, so a line needs 5 + Lc bytes. For example, 7 decoded bytes with Lc
        // 3 give 7 - 5 = 2 < 3, which is refused. Checking count first keeps the subtraction from
        // wrapping.
        if (count < kApduHead || count - kApduHead < apdu[4]) {
            return COSRet::ARGUMENTBAD;
        }
        CmdSet_UKey cmd;
        CmdSet_UKey reply;
        // Only Lc data bytes are sent, even if the line carries extra bytes after them.
        cmd.compose(apdu[0], apdu[1], apdu[2], apdu[3], apdu + kApduHead, apdu[4]);
        ret = DevAPI_SendApdu<ProtocalParam_CCIDKey>(m_sender, device, context, nullptr, cmd, &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
