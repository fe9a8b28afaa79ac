// Loader behind a CCID card reader: as DevAPI_CCIDCommon, and connecting
// resets the reader (no answer to reset kept); downloadCOS sends an image of
// hex text, one short APDU per line (HexLineImage.h), each through the CCID
// sender with its status word mapped; the first refusal ends the load.
#pragma once

#include "COSAPI/device/DevAPI_CCIDCommon.h"

class DevAPI_CCIDFPLoader : public DevAPI_CCIDCommon {
public:
    // A line's bytes before the data: CLA INS P1 P2 Lc.
    static constexpr unsigned long kApduHead = 5;

    explicit DevAPI_CCIDFPLoader(BaseAPIEx_CCIDKey* sender);
    ~DevAPI_CCIDFPLoader() override;

    // The sender's lock, then the reader reset, whose result is answered.
    uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length) override;

    // Progress at each line's offset, then 100. A null image is ARGUMENTBAD; a
    // line that decodes to fewer than 5 + Lc bytes is ARGUMENTBAD, not sent.
    uint32_t downloadCOSFile(void* device, void* context, const unsigned char* image, unsigned long length,
                             COSAPI_ProgressCallback callback, void* userData);

protected:
    uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) override;
};
