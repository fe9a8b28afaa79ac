// Cores of the USB packet transport (the WBF sender) that only pick their
// sender and their objects; the registry's rows (COSFactory.cpp) give their
// further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_USBLockModule.h"
#include "COSAPI/device/DevAPI_USBMockSPI.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"

// Loaders of the USB modules: hex-text lines, and summed blocks over a sender
// with the row's pause.
using WBFFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFFPLoader>>;
using WBFFPLoader2Core =
    RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>, DevSlot<DevAPI_WBFFPLoader2>>;

// The USB lock module, and the USB-to-SPI bridge with its SPI interface.
using USBLockModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_USBLockModule>>;
using USBMockSPICore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_USBMockSPI>, DevSlot<DevAPI_USBMockSPI>, SPISlot<SPIAPI_WBFFPModule>>;
