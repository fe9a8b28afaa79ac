// The smart keys' device-management families, one row each over the shared
// implementation (DevAPI_SKFFamily.h).
#pragma once

#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "COSAPI/commands/ProtocalParam_SerialFPModule.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/device/DevAPI_SKFFamily.h"

// HID keys: reports tagged D0.
struct SKFDevKeyRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_HIDKey;
    using Param = ProtocalParam_HIDSKFKey;
};

// SPI keys: the framer refuses the module command A9.
struct SKFDevSPIKeyRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_SPIKey;
    using Param = ProtocalParam_SPIKey;
};

// Serial keys: 80 04 and A9 under the sender's current crypt parameter, the
// caller's bytes as a prepared APDU that the framer wraps, no erase.
struct SKFDevSerialRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_SerialFPModule;
    using Param = ProtocalParam_SerialFPModule;
    using PassKind = CmdSet_UKeyBin;
    static constexpr SKFDevClear kClear = SKFDevClear::None;
    static const CmdCryptParam* infoCrypt(const Sender& sender) { return sender.m_pCurCryptParam; }
    static const CmdCryptParam* passCrypt(const Sender& sender) { return sender.m_pCurCryptParam; }
};

// Packet keys over USB.
struct SKFDevUKeyRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_WBFKey;
    using Param = ProtocalParam_WBFKey;
};

// Packet keys behind a UART: APDUs of the UART kind, no erase.
struct SKFDevUartUKeyRow : SKFDevUKeyRow {
    using Command = CmdSet_UartUKeyEx;
    static constexpr SKFDevClear kClear = SKFDevClear::None;
};

// Mass-storage keys: A9 plain (the framer refuses it), the switch to the loader.
struct SKFDevCommMassExRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_CommMassEx;
    using Param = ProtocalParam_CommMassEx;
    static constexpr bool kToLoader = true;
    static const CmdCryptParam* versionCrypt(const Sender&) { return nullptr; }
};

// 4202 block devices: no device information, a fresh transaction id per call.
struct SKFDev4202DravelRow : SKFDevRowDefaults {
    using Sender = BaseAPIEx_4202Dravel;
    using Param = ProtocalParam_4202Dravel;
    static constexpr bool kDevInfo = false;
    static constexpr SKFDevClear kClear = SKFDevClear::AfterParser;
    static uint32_t fill(Param& param) { return Dravel4202_NewTransactionId(param); }
};

// QX206 disks: no device information, the switch to the loader.
struct SKFDevDiskQX206Row : SKFDevRowDefaults {
    using Sender = BaseAPIEx_DiskQX206;
    using Param = ProtocalParam_DiskQX206;
    static constexpr bool kDevInfo = false;
    static constexpr bool kToLoader = true;
};

extern template class DevAPI_SKFFamily<SKFDevKeyRow>;
extern template class DevAPI_SKFFamily<SKFDevSPIKeyRow>;
extern template class DevAPI_SKFFamily<SKFDevSerialRow>;
extern template class DevAPI_SKFFamily<SKFDevUKeyRow>;
extern template class DevAPI_SKFFamily<SKFDevUartUKeyRow>;
extern template class DevAPI_SKFFamily<SKFDevCommMassExRow>;
extern template class DevAPI_SKFFamily<SKFDev4202DravelRow>;
extern template class DevAPI_SKFFamily<SKFDevDiskQX206Row>;

class DevAPI_SKFKey final : public DevAPI_SKFFamily<SKFDevKeyRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
};

// clearCOS runs as clearUserCOS.
class DevAPI_SKFSPIKey final : public DevAPI_SKFFamily<SKFDevSPIKeyRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
    uint32_t clearUserCOS(void* device, void* context) { return clearKey(device, context); }
};

class DevAPI_SKFSerial final : public DevAPI_SKFFamily<SKFDevSerialRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
};

class DevAPI_SKFUKey final : public DevAPI_SKFFamily<SKFDevUKeyRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
};

class DevAPI_SKFUartUKey final : public DevAPI_SKFFamily<SKFDevUartUKeyRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
};

class DevAPI_CommMassExSKF final : public DevAPI_SKFFamily<SKFDevCommMassExRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
    using DevAPI_SKFFamily::fpModuleToLoader;
};

class DevAPI_4202Dravel final : public DevAPI_SKFFamily<SKFDev4202DravelRow> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
};

class DevAPI_DiskQX206 final : public DevAPI_SKFFamily<SKFDevDiskQX206Row> {
public:
    using DevAPI_SKFFamily::DevAPI_SKFFamily;
    using DevAPI_SKFFamily::fpModuleToLoader;
};
