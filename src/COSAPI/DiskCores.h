// Cores of the disk families that only pick their sender and their objects;
// the registry's rows (COSFactory.cpp) give their further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskTestCOS.h"

// Fingerprint disk running its test firmware: the management object alone.
using FPDiskTestCOSCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_TulmQX>, DevSlot<DevAPI_FPDiskTestCOS>>;
