// Cores of the USB packet transport (the WBF sender) that only pick their
// sender and their objects; the registry's rows (COSFactory.cpp) give their
// further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_Harvik.h"
#include "COSAPI/device/DevAPI_USBDownloadTool.h"
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_WBFFPModule.h"

// Loaders of the USB modules: hex-text lines, and summed blocks over a sender
// with the row's pause.
using WBFFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFFPLoader>>;
using WBFFPLoader2Core =
    RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>, DevSlot<DevAPI_WBFFPLoader2>>;

// Match-on-chip modules over a sender with the row's pause; the row's flag
// byte is kept and read by nothing. The Pure twin has no fingerprint object.
using WBFMOCFPModuleCore = RowCore<CoreParams<CoreArg::PauseMs, CoreArg::Flag>,
                                   SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>, FPSlot<FPAPI_WBFMOCFPModule>,
                                   DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOCFPModulePureCore =
    RowCore<CoreParams<CoreArg::PauseMs, CoreArg::Flag>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
            DevSlot<DevAPI_WBFMOCFPModulePure>, TestSlot<TestAPI_WBFFPModule>>;

// The sensor chip's boot loader, the download tool and the Harvik devices.
using USBEgisBootLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_USBEgisBootLoader>>;
using USBDownloadToolCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_USBDownloadTool>>;
using USBHarvikCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_Harvik>>;
