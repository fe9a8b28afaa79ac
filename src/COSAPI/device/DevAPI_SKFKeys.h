// The smart keys' device-management families, one row each over the shared
// implementation (DevAPI_SKFFamily.h) and the link of the key's smart-key
// binding (SKFBindings.h).
#pragma once

#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/device/DevAPI_SKFFamily.h"
#include "COSAPI/skf/SKFBindings.h"

// A row over the link of the key's smart-key binding: its sender, parameter
// block, APDU kind and per-call fill.
template <class Link>
struct SKFDevRowOf : SKFDevRowDefaults {
    using Sender = typename Link::Sender;
    using Param = typename Link::Param;
    using Command = typename Link::Command;
    static uint32_t fill(Param& param) { return Link::fill(param); }
};

// HID keys: reports tagged D0.
struct SKFDevKeyRow : SKFDevRowOf<SKFKeyTraits> {};

// SPI keys: the framer refuses the module command A9.
struct SKFDevSPIKeyRow : SKFDevRowOf<SKFSPIKeyTraits> {};

// Serial keys: 80 04 and A9 under the sender's current crypt parameter, the
// caller's bytes as a prepared APDU that the framer wraps, no erase.
struct SKFDevSerialRow : SKFDevRowOf<SKFSerialTraits> {
    using PassKind = CmdSet_UKeyBin;
    static constexpr SKFDevClear kClear = SKFDevClear::None;
    static const CmdCryptParam* infoCrypt(const Sender& sender) { return sender.m_pCurCryptParam; }
    static const CmdCryptParam* passCrypt(const Sender& sender) { return sender.m_pCurCryptParam; }
};

// Packet keys over USB.
struct SKFDevUKeyRow : SKFDevRowOf<SKFUKeyTraits> {};

// Packet keys behind a UART: APDUs of the UART kind, no erase.
struct SKFDevUartUKeyRow : SKFDevRowOf<SKFUartUKeyTraits> {
    static constexpr SKFDevClear kClear = SKFDevClear::None;
};

// Mass-storage keys: A9 plain (the framer refuses it), the switch to the loader.
struct SKFDevCommMassExRow : SKFDevRowOf<SKFCommMassExTraits> {
    static constexpr bool kToLoader = true;
    static const CmdCryptParam* versionCrypt(const Sender&) { return nullptr; }
};

// 4202 block devices: no device information, a fresh transaction id per call.
struct SKFDev4202DravelRow : SKFDevRowOf<SKF4202DravelTraits> {
    static constexpr bool kDevInfo = false;
    static constexpr SKFDevClear kClear = SKFDevClear::AfterParser;
};

// QX206 disks: no device information, the switch to the loader.
struct SKFDevDiskQX206Row : SKFDevRowOf<SKFDiskQX206Traits> {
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
