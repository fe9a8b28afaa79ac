// Cores of the devices behind a CCID card reader; the registry's rows
// (COSFactory.cpp) name them.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/device/DevAPI_CCIDCommon.h"
#include "COSAPI/device/DevAPI_CCIDFPLoader.h"
#include "COSAPI/secondary/ReaderAPI_CCIDCommon.h"

using CCIDCommonCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_CCIDKey>, DevSlot<DevAPI_CCIDCommon>, ReaderSlot<ReaderAPI_CCIDCommon>>;
using CCIDFPLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_CCIDKey>, DevSlot<DevAPI_CCIDFPLoader>>;
