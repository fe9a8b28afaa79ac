// Cores of the HID transports that only pick their sender and their objects;
// the registry's rows (COSFactory.cpp) give their further arguments.
#pragma once

#include <cstdint>

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_EWalletLoader.h"
#include "COSAPI/device/DevAPI_HIDEWallet.h"
#include "COSAPI/device/DevAPI_HIDFido.h"
#include "COSAPI/device/DevAPI_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLegacyKey.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"
#include "COSAPI/device/DevAPI_HIDLockFPLoader.h"
#include "COSAPI/device/DevAPI_HIDLockFPModule.h"
#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/device/DevAPI_HIDMultiCard.h"
#include "COSAPI/device/DevAPI_ModuleKey.h"
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_Key.h"
#include "COSAPI/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/fingerprint/TLNBAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_HIDFPModule.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "COSAPI/secondary/ReaderAPI_HIDMultiCard.h"

// A HID key sender that never reads the trailing report.
using HIDKeySenderNoTrailingRead = SenderOf<BaseAPIEx_HIDKey, CoreArg::Fixed<uint8_t{0}>>;

// Loader of the HID lock modules (encrypted blocks).
using HIDLockCommonLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockCommonLoader>>;
// HID lock module: its device management with the HID disk's PIN and disk objects.
using HIDLockFPModuleCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, AuthSlot<AuthAPI_FPDiskVimba>,
                                    DevSlot<DevAPI_HIDLockFPModule>, DiskSlot<DiskAPI_FPDiskVimba>>;
// Loader of the HID lock modules (APDU records).
using HIDLockFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockFPLoader>>;
// HID keyboards: the key's device management without the trailing report.
using HIDKeyboardCore = RowCore<CoreParams<>, HIDKeySenderNoTrailingRead, DevSlot<DevAPI_HIDKey>>;
using HIDLegacyKeyCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLegacyKey>>;
using HIDFidoCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDFido>>;
using HIDEWalletCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDEWallet>, DevSlot<DevAPI_HIDEWallet>>;
// The e-wallets' loader, reached through the HID key sender without the trailing report.
using EWalletLoaderCore = RowCore<CoreParams<>, HIDKeySenderNoTrailingRead, DevSlot<DevAPI_EWalletLoader>>;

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
// Fingerprint keys with class-FE commands.
using FenorHomeCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, FPSlot<FPAPI_Key>, DevSlot<DevAPI_HIDKey>>;
using FenorHomeUKeyCore = FenorHomeCore;
// Key modules with template transfer.
using FPModuleCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, FPSlot<FPAPI_ModuleKey>, DevSlot<DevAPI_ModuleKey>>;
using HIDMultiCardCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDMultiCard>, ReaderSlot<ReaderAPI_HIDMultiCard>>;
