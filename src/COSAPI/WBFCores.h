// Cores of the USB packet transport (the WBF sender) that only pick their
// sender and their objects; the registry's rows (COSFactory.cpp) give their
// further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_Harvik.h"
#include "COSAPI/device/DevAPI_USBDownloadTool.h"
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/device/DevAPI_USBLockModule.h"
#include "COSAPI/device/DevAPI_USBMockSPI.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI_WBFMOH160FPModule.h"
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

// Threaded match-on-chip modules over a sender with the row's pause.
using WBFMOCAdvFPModuleCore =
    RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>, FPSlot<FPAPI_WBFMOCAdvFPModule>,
            DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOCAdvFPModulePureCore = RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
                                          DevSlot<DevAPI_WBFMOCFPModulePure>, TestSlot<TestAPI_WBFFPModule>>;

// Threaded match-on-chip module with identity records, over a sender with the
// row's pause; its management object reads the to-loader reply.
using WBFMOCDataAdvFPModuleCore =
    RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
            FPSlot<FPAPI_WBFMOCDataAdvFPModule>, DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>,
            TestSlot<TestAPI_WBFFPModule>>;
using WBFMOCDataAdvFPModulePureCore = WBFMOCAdvFPModulePureCore;

// Modules driven as sensors: three match-on-host lines (MOH96 over a sender
// with the row's pause, MOH with an option byte its object does not keep)
// and the match-on-sensor module.
using WBFMOH160FPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFMOH160FPModule>,
            DevSlot<DevAPI_WBFMOH160FPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOH160FPModulePureCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>,
                                          DevSlot<DevAPI_WBFMOH160FPModulePure>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOH96FPModuleCore =
    RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>, FPSlot<FPAPI_WBFMOH96FPModule>,
            DevSlot<DevAPI_WBFMOH96FPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOH96FPModulePureCore = RowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
                                         DevSlot<DevAPI_WBFMOH96FPModulePure>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOHFPModuleCore =
    RowCore<CoreParams<CoreArg::FpOption>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFMOHFPModule, CoreArg::FpOption>,
            DevSlot<DevAPI_WBFMOHFPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOHFPModulePureCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFMOHFPModulePure>,
                                       TestSlot<TestAPI_WBFFPModule>>;
using WBFMOSFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFMOSFPModule>,
                                   DevSlot<DevAPI_WBFMOSFPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOSFPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFMOSFPModulePure, CoreArg::CosType>,
            TestSlot<TestAPI_WBFFPModule>>;

// Modules with the template store beside their objects.
using WBFTLNBMOCFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFMOCFPModule>,
                                       DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_WBFFPModule>,
                                       TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;
using WBFTLNBMOCFPModulePureCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFMOCFPModulePure>,
                                           TestSlot<TestAPI_WBFFPModule>, TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;
using WBFTLNBMOH160FPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFMOH160FPModule>,
                                          DevSlot<DevAPI_WBFMOH160FPModule, CoreArg::CosType>,
                                          TestSlot<TestAPI_WBFFPModule>, TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;
using WBFTLNBMOH160FPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFMOH160FPModulePure>,
            TestSlot<TestAPI_WBFFPModule>, TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;
using WBFTLNBQX212MOCFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPSlot<FPAPI_WBFQX212MOCFPModule>,
                                            DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>,
                                            TestSlot<TestAPI_WBFFPModule>, TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;
using WBFTLNBQX212MOCFPModulePureCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_WBFMOCFPModulePure>, TestSlot<TestAPI_WBFFPModule>,
            TLNBSlot<TLNBAPI_WBFMOH160FPModule>>;

// The USB lock module, and the USB-to-SPI bridge with its SPI interface.
using USBLockModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, DevSlot<DevAPI_USBLockModule>>;
using USBMockSPICore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_USBMockSPI>, DevSlot<DevAPI_USBMockSPI>, SPISlot<SPIAPI_WBFFPModule>>;

// Match-on-chip modules with identity records: the sender's pause and
// interrupt wait, the to-loader reply of the device object and the LED
// actions of the fingerprint object come from the row. The Pure twin keeps
// the to-loader reply and interrupt wait unread.
using WBFMOCDataFPModuleCore =
    RowCore<CoreParams<CoreArg::PauseMs, CoreArg::ToLoaderReply, CoreArg::WaitInterrupt, CoreArg::LedActions>,
            SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs,
                     Set<&BaseAPIEx_WBFKey::set_wait_interrupt_before_input, CoreArg::WaitInterrupt>>,
            FPSlot<FPAPI_WBFMOCDataFPModule, CoreArg::LedActions>,
            DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType, CoreArg::ToLoaderReply>, TestSlot<TestAPI_WBFFPModule>>;
using WBFMOCDataFPModulePureCore = RowCore<CoreParams<CoreArg::PauseMs, CoreArg::ToLoaderReply, CoreArg::WaitInterrupt>,
                                           SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
                                           DevSlot<DevAPI_WBFMOCFPModulePure>, TestSlot<TestAPI_WBFFPModule>>;

// Secure-connection modules over a sender with the row's pause (flag byte
// unread); the Pure twin is the plain match-on-chip twin's row.
using WBFMOCSecureFPModuleCore =
    RowCore<CoreParams<CoreArg::PauseMs, CoreArg::Flag>, SenderOf<BaseAPIEx_WBFKey, CoreArg::PauseMs>,
            FPSlot<FPAPI_WBFMOCSecureFPModule>, DevSlot<DevAPI_WBFMOCFPModule, CoreArg::CosType>,
            TestSlot<TestAPI_WBFFPModule>>;
using WBFMOCSecureFPModulePureCore = WBFMOCFPModulePureCore;
