// Cores of the serial transport (device type 20) that only pick their sender
// and their objects; the registry's rows (COSFactory.cpp) give their further
// arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_Serial4201.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialSimple.h"
#include "COSAPI/commands/BaseAPIEx_SerialVNR.h"
#include "COSAPI/device/DevAPI_Serial4201Loader.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "COSAPI/device/DevAPI_SerialJ862Loader.h"
#include "COSAPI/device/DevAPI_SerialLock2FPModule.h"
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"
#include "COSAPI/device/DevAPI_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI/device/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/device/DevAPI_SerialSimple.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"

// Serial match-on-chip fingerprint module, and its Pure twin with the
// management object alone.
using SerialMOCFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialMOCFPModule>,
            DevSlot<DevAPI_SerialMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;
using SerialFPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialMOCFPModulePure>>;

// Threaded match-on-chip module; the low-power prefix of the sender comes
// with the row. Its Pure twin keeps the argument and no COS type selects it.
using SerialMOCAdvFPModuleCore = RowCore<
    CoreParams<CoreArg::LowPowerPrefix>,
    SenderOf<BaseAPIEx_SerialFPModule, Set<&BaseAPIEx_SerialFPModule::setLowPowerPrefix, CoreArg::LowPowerPrefix>>,
    FPSlot<FPAPI_SerialMOCAdvFPModule>, DevSlot<DevAPI_SerialMOCFPModule, CoreArg::CosType>,
    TestSlot<TestAPI_SerialFPModule>>;
using SerialMOCAdvFPModulePureCore = RowCore<CoreParams<CoreArg::LowPowerPrefix>, SenderOf<BaseAPIEx_SerialFPModule>,
                                             DevSlot<DevAPI_SerialMOCFPModulePure>>;

// Threaded match-on-chip module with identity records in its storage area.
// Its Pure twin, which no COS type selects, is the management object alone.
using SerialMOCDataAdvFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialMOCDataAdvFPModule>,
            DevSlot<DevAPI_SerialMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;
using SerialMOCDataAdvFPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialMOCFPModulePure>>;

// Modules driven as sensors: match on the host (MOH with its option byte,
// MOH80 keeping one that nothing reads), match on the sensor, the BIOS sensor.
using SerialMOHFPModuleCore =
    RowCore<CoreParams<CoreArg::FpOption>, SenderOf<BaseAPIEx_SerialFPModule>,
            FPSlot<FPAPI_SerialMOHFPModule, CoreArg::FpOption>, DevSlot<DevAPI_SerialMOHFPModule, CoreArg::CosType>,
            TestSlot<TestAPI_SerialFPModule>>;
using SerialMOH80FPModuleCore =
    RowCore<CoreParams<CoreArg::FpOption>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialMOH80FPModule>,
            DevSlot<DevAPI_SerialMOH80FPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;
using SerialMOSFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialMOSFPModule>,
            DevSlot<DevAPI_SerialMOHFPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;
using SerialBIOSFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPSlot<FPAPI_SerialBIOSFPModule>,
            DevSlot<DevAPI_SerialMOHFPModule, CoreArg::CosType>, TestSlot<TestAPI_SerialFPModule>>;

// Loaders: record-stream images, and encrypted blocks over the module and the
// lock-module sender.
using SerialFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialFPLoader>>;
using SerialFP2LoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, DevSlot<DevAPI_SerialFP2Loader>>;
using SerialFPLock2LoaderCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialLockFPModule>, DevSlot<DevAPI_SerialLock2Loader>>;

// Serial lock modules, first and second version.
using SerialLockFPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialLockFPModule>, DevSlot<DevAPI_SerialLockFPModule>>;
using SerialLock2FPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialLockFPModule>, DevSlot<DevAPI_SerialLock2FPModule>>;

// Plain serial pass-through module.
using SerialSimpleFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialSimple>, DevSlot<DevAPI_SerialSimple>>;

// Loaders: the 4201 boot ROM, and the J862 text-line and module-record loader.
using Serial4201LoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_Serial4201>, DevSlot<DevAPI_Serial4201Loader>>;
using SerialJ862LoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialVNR>, DevSlot<DevAPI_SerialJ862Loader>>;
