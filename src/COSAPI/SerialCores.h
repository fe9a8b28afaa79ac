// Cores of the serial transport (device type 20) that only pick their sender
// and their objects; the registry's rows (COSFactory.cpp) give their further
// arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"

// Serial match-on-chip fingerprint module, and its Pure twin with the
// management object alone.
using SerialMOCFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialMOCFPModule>,
            DevSlot<DevAPI_SerialMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;
using SerialFPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialMOCFPModulePure>>;

// Loaders: record-stream images, and encrypted blocks over the module and the
// lock-module sender.
using SerialFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialFPLoader>>;
using SerialFP2LoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialFP2Loader>>;
using SerialFPLock2LoaderCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialLockFPModule>, DevSlot<DevAPI_SerialLock2Loader>>;
