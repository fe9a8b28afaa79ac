// Bases of the device families reached over a serial sender: connect-time
// preparation of the sender's lock; for the firmware loaders also updateCOS of
// kind 1 (the module's firmware) handed to the loader's own transfer.
#pragma once

#include "COSAPI/COSCommon.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_Device.h"
#include "COSAPI/device/DevAPI_Loader.h"

template <class Sender>
class DevAPI_SerialDevice : public DevAPI_Device<Sender, RecvParser_SModule> {
protected:
    using DevAPI_Device<Sender, RecvParser_SModule>::DevAPI_Device;
};

template <class Sender>
class DevAPI_SerialLoader : public DevAPI_Loader<DevAPI_SerialDevice<Sender>> {
protected:
    using DevAPI_Loader<DevAPI_SerialDevice<Sender>>::DevAPI_Loader;
};
