// Loader of the HID e-wallets: APDU records with the key block's report
// parameters.
#pragma once

#include "COSAPI/device/DevAPI_RecordLoader.h"

class DevAPI_EWalletLoader : public DevAPI_RecordLoader<ProtocalParam_HIDKey> {
public:
    explicit DevAPI_EWalletLoader(BaseAPIEx_HIDKey* sender) : DevAPI_RecordLoader(sender) {}
};
