// Device management of the one-transfer families (BaseAPIEx_Bluetooth.h):
// the Bluetooth keyboard and printer and the CCore TF card pass the caller's
// bytes through; the TF card and the block disk check a device-information
// request, of which they fill nothing. The block disk has no pass-through.
#pragma once

#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/ProtocalParam_Bluetooth.h"
#include "COSAPI/device/DevAPI_StreamFamily.h"

class DevAPI_BluetoothKeyboard : public DevAPI_StreamFamily<BaseAPIEx_Bluetooth, ProtocalParam_Bluetooth> {
public:
    explicit DevAPI_BluetoothKeyboard(BaseAPIEx_Bluetooth* sender) : DevAPI_StreamFamily(sender) {}
};

class DevAPI_BluetoothPrinter : public DevAPI_BluetoothKeyboard {
public:
    using DevAPI_BluetoothKeyboard::DevAPI_BluetoothKeyboard;
};

class DevAPI_CCoreTF : public DevAPI_CheckedEmptyInfo<DevAPI_StreamFamily<BaseAPIEx_CCore, ProtocalParam_CCore>> {
public:
    explicit DevAPI_CCoreTF(BaseAPIEx_CCore* sender) : DevAPI_CheckedEmptyInfo(sender) {}
};

class DevAPI_CCoreBlockDisk : public DevAPI_CheckedEmptyInfo<DevAPI_BareDevice<BaseAPIEx_CCoreCryptStore>> {
public:
    explicit DevAPI_CCoreBlockDisk(BaseAPIEx_CCoreCryptStore* sender) : DevAPI_CheckedEmptyInfo(sender) {}
};
