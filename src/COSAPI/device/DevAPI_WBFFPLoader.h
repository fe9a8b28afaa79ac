// Firmware loader of the USB modules that takes the image as hex text: one
// loader frame per line, each sent as a raw packet whose reply carries the
// loader's status byte at byte 8; with the module frame pass-through.
#pragma once

#include <memory>

#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_Loader.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/HexLineImage.h"

class DevAPI_WBFFPLoader
    : public DevAPI_WithPassThrough<DevAPI_Loader<FamilyAPI<DevAPI, BaseAPIEx_WBFKey, RecvParser_SModule>>,
                                    CmdSet_SModuleBin, ProtocalParam_WBFKey> {
public:
    // A line holds at most this many characters before its line feed (a
    // final carriage return included), so a frame at most half as many bytes.
    static constexpr unsigned long kMaxLineChars = HexLineImage::kMaxLineChars;
    static constexpr unsigned long kMaxFrameLen = HexLineImage::kMaxLineBytes;
    // Offset of the loader's status byte in a line's reply.
    static constexpr unsigned long kStatusOffset = 8;

    explicit DevAPI_WBFFPLoader(BaseAPIEx_WBFKey* sender);
    ~DevAPI_WBFFPLoader() override;

    uint32_t getSupportedDevInfo(unsigned int* mask) override;
    uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) override;
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;

private:
    // Sends one line's frame and maps its status byte.
    uint32_t sendLine(void* device, void* context, const unsigned char* frame, unsigned long length);

    // Created with its defaults; no operation of the loader reads it.
    std::unique_ptr<COSFeature_FPModule> m_feature;
};
