// Cores of the HID transports that only pick their sender and their objects;
// the registry's rows (COSFactory.cpp) give their further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"
#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_HIDFPModule.h"

// Loader of the HID lock modules (encrypted blocks).
using HIDLockCommonLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockCommonLoader>>;

// Match-on-chip modules. Built with a trailing-read byte, the sender puts it
// in place of every block's own flag; the registry gives none.
using HIDMOCSender =
    SenderOf<BaseAPIEx_HIDKey, SetIfGiven<&BaseAPIEx_HIDKey::overrideTrailingRead, CoreArg::TrailingRead>>;
using HIDMOCFPModuleCore = RowCore<CoreParams<CoreArg::TrailingRead>, HIDMOCSender, FPSlot<FPAPI_HIDMOCFPModule>,
                                   DevSlot<DevAPI_HIDMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_HIDFPModule>>;
using HIDFPModulePureCore =
    RowCore<CoreParams<CoreArg::TrailingRead>, HIDMOCSender, DevSlot<DevAPI_HIDMOCFPModulePure>>;
// With the template store; its Pure twin is selected by no COS type.
using HIDTLNBMOCFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, FPSlot<FPAPI_HIDMOCFPModule>,
                                       DevSlot<DevAPI_HIDMOCFPModule, CoreArg::CosType>, TestSlot<TestAPI_HIDFPModule>,
                                       TLNBSlot<TLNBAPI_HIDMOCFPModule>>;
using HIDTLNBMOCFPModulePureCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDMOCFPModulePure>,
                                           TestSlot<TestAPI_HIDFPModule>>;
