// Cores of the smart keys (the SKF interface on every transport) that only
// pick their sender and their objects; the registry's rows (COSFactory.cpp)
// give their further arguments.
#pragma once

#include <cstdint>

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_SKFKeys.h"
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "COSAPI/fingerprint/TestAPI_4202Dravel.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "COSAPI/skf/SKFBindings.h"

// A smart key: its fingerprint, device-management and SKF objects over one sender.
template <class Params, class SenderSpec, class FP, class Dev, class SKF, class... More>
using SKFKeyRowCore = RowCore<Params, SenderSpec, FPSlot<FP>, DevSlot<Dev>, SKFSlot<SKF>, More...>;

// HID keys. SKFCore's sender reads the trailing report by the row's byte.
using SKFCore = SKFKeyRowCore<CoreParams<CoreArg::TrailingRead>, SenderOf<BaseAPIEx_HIDKey, CoreArg::TrailingRead>,
                              FPAPI_SKFKey, DevAPI_SKFKey, SKFAPI_SKFKey>;
using SKFMOSKeyCore =
    SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_HIDKey>, FPAPI_HIDMOSSKFModule, DevAPI_SKFKey, SKFAPI_SKFKey>;

// Keys on the USB packet transport, and behind a UART (cascade packets on).
using SKFUKeyCore =
    SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPAPI_SKFUKey, DevAPI_SKFUKey, SKFAPI_SKFUKey>;
using SKFAdvUKeyCore =
    SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_WBFKey>, FPAPI_SKFAdvUKey, DevAPI_SKFUKey, SKFAPI_SKFUKey>;
using SKFUartSender = SenderOf<BaseAPIEx_WBFKey, Set<&BaseAPIEx_WBFKey::set_cascade_communicate, CoreArg::Fixed<true>>>;
using SKFUartUKeyCore =
    SKFKeyRowCore<CoreParams<>, SKFUartSender, FPAPI_SKFUartUKey, DevAPI_SKFUartUKey, SKFAPI_SKFUartUKey>;
using SKFAdvUartUKeyCore =
    SKFKeyRowCore<CoreParams<>, SKFUartSender, FPAPI_SKFAdvUartUKey, DevAPI_SKFUartUKey, SKFAPI_SKFUartUKey>;

// SPI keys over a sender with the row's pause.
using SKFSPIKeyCore = SKFKeyRowCore<CoreParams<CoreArg::PauseMs>, SenderOf<BaseAPIEx_SPIKey, CoreArg::PauseMs>,
                                    FPAPI_SKFSPIKey, DevAPI_SKFSPIKey, SKFAPI_SKFSPIKey>;

// Serial keys.
using SKFSerialCore = SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPAPI_SKFSerial, DevAPI_SKFSerial,
                                    SKFAPI_SKFSerial>;
using SKFAdvSerialCore = SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_SerialFPModule>, FPAPI_SKFAdvSerial,
                                       DevAPI_SKFSerial, SKFAPI_SKFSerial>;

// Mass-storage keys, with the key's disk.
using SKFCommMassExCore = SKFKeyRowCore<CoreParams<>, SenderOf<BaseAPIEx_CommMassEx>, FPAPI_CommMassExSKF,
                                        DevAPI_CommMassExSKF, SKFAPI_CommMassExSKF, DiskSlot<DiskAPI_CommMassExSKF>>;

// Smart-key disks without fingerprint objects.
using DiskQX206Core = RowCore<CoreParams<>, SenderOf<BaseAPIEx_DiskQX206>, DevSlot<DevAPI_DiskQX206>,
                              SKFSlot<SKFAPI_DiskQX206>, DiskSlot<DiskAPI_DiskQX206>>;
using Dravel4202Core = RowCore<CoreParams<>, SenderOf<BaseAPIEx_4202Dravel>, DevSlot<DevAPI_4202Dravel>,
                               SKFSlot<SKFAPI_4202Dravel>, TestSlot<TestAPI_4202Dravel>>;
