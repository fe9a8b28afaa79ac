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

// A HID key sender that never reads the trailing report.
using HIDKeySenderNoTrailingRead = SenderOf<BaseAPIEx_HIDKey, CoreArg::Fixed<uint8_t{0}>>;

// Loader of the HID lock modules (encrypted blocks).
using HIDLockCommonLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockCommonLoader>>;
// Loader of the HID lock modules (APDU records).
using HIDLockFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockFPLoader>>;
// HID keyboards: the key's device management without the trailing report.
using HIDKeyboardCore = RowCore<CoreParams<>, HIDKeySenderNoTrailingRead, DevSlot<DevAPI_HIDKey>>;
using HIDLegacyKeyCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLegacyKey>>;
using HIDFidoCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDFido>>;
using HIDEWalletCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDEWallet>, DevSlot<DevAPI_HIDEWallet>>;
// The e-wallets' loader, reached through the HID key sender without the trailing report.
using EWalletLoaderCore = RowCore<CoreParams<>, HIDKeySenderNoTrailingRead, DevSlot<DevAPI_EWalletLoader>>;
