// Firmware loader of HID devices whose image is a chain of APDU records:
//   CLA | INS | P1 | P2 | (not read) | Lc (2, low first) | Lc data bytes
// each sent as the extended little-endian APDU CLA INS P1 P2 00 Lc data with
// the family's report parameters, its status word mapped; the first refusal
// ends the update. The chain is checked whole before anything is sent. The
// raw pass-through sends the caller's bytes as a stream. Param is the
// family's report parameter block.
#pragma once

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_Loader.h"

template <class Param>
class DevAPI_RecordLoader : public DevAPI_WithoutInfo<DevAPI_Loader<DevAPI_Device<BaseAPIEx_HIDKey, RecvParser_SKF>>> {
public:
    // A record's bytes before its data.
    static constexpr unsigned long kRecordLead = 7;

    explicit DevAPI_RecordLoader(BaseAPIEx_HIDKey* sender);
    ~DevAPI_RecordLoader() override;

    // A record that runs past the image's end: ARGUMENTBAD, nothing sent.
    uint32_t updateFPModuleCOS(void* device, void* context, const unsigned char* image, unsigned long length,
                               COSAPI_ProgressCallback callback, void* userData) override;

    // The length of the record at offset in the image, its data included; 0
    // when it runs past the end.
    static unsigned long recordLength(const unsigned char* image, unsigned long length, unsigned long offset);

protected:
    uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) override;
};

extern template class DevAPI_RecordLoader<ProtocalParam_HIDKey>;
extern template class DevAPI_RecordLoader<ProtocalParam_RZ418>;
