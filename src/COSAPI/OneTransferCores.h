// Cores of the fingerprint module behind a mass-storage bridge, the Bluetooth
// keyboard and printer and the CCore TF card and block disk; the registry's
// rows (COSFactory.cpp) name them.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/BaseAPIEx_FenorModule.h"
#include "COSAPI/device/DevAPI_FenorModule.h"
#include "COSAPI/device/DevAPI_OneTransfer.h"
#include "COSAPI/fingerprint/FPAPI_FenorModule.h"
#include "COSAPI/fingerprint/TestAPI_FenorModule.h"
#include "COSAPI/secondary/AuthAPI_CCoreTF.h"
#include "COSAPI/secondary/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/secondary/KVRWAPI_CCoreTF.h"
#include "COSAPI/secondary/PrinterAPI_BluetoothPrinter.h"

using MassFenorH508Core = RowCore<CoreParams<>, SenderOf<BaseAPIEx_FenorModule>, FPSlot<FPAPI_FenorModule>,
                                  DevSlot<DevAPI_FenorModule, CoreArg::CosType>, TestSlot<TestAPI_FenorModule>>;
using MassFenorH508PureCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_FenorModule>, DevSlot<DevAPI_FenorModulePure>>;
using MassCommonCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_FenorModule>, DevSlot<DevAPI_MassCommon>>;
using BluetoothKeyboardCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_Bluetooth>, DevSlot<DevAPI_BluetoothKeyboard>>;
using BluetoothPrinterCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_Bluetooth>, DevSlot<DevAPI_BluetoothPrinter>,
                                     PrinterSlot<PrinterAPI_BluetoothPrinter>>;
using CCoreTFCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_CCore>, AuthSlot<AuthAPI_CCoreTF>, DevSlot<DevAPI_CCoreTF>,
                            KVRWSlot<KVRWAPI_CCoreTF>>;
using CCoreBlockDiskCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_CCoreCryptStore>, DevSlot<DevAPI_CCoreBlockDisk>,
                                   DiskSlot<DiskAPI_CCoreBlockDisk>>;
