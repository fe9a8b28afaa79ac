// Cores of the HID transports that only pick their sender and their objects;
// the registry's rows (COSFactory.cpp) give their further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"

// Loader of the HID lock modules (encrypted blocks).
using HIDLockCommonLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, DevSlot<DevAPI_HIDLockCommonLoader>>;
