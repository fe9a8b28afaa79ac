// Loader of the HID lock fingerprint modules: APDU records with the lock
// block's report parameters (no trailing read).
#pragma once

#include "COSAPI/device/DevAPI_RecordLoader.h"

class DevAPI_HIDLockFPLoader : public DevAPI_RecordLoader<ProtocalParam_RZ418> {
public:
    explicit DevAPI_HIDLockFPLoader(BaseAPIEx_HIDKey* sender) : DevAPI_RecordLoader(sender) {}
};
