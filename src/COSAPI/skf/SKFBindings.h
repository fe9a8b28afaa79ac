// The smart-key bindings, one per sender: each is the shared implementation
// over its traits (SKFBinding.h). The serial binding alone hands its sender's
// own crypt parameter on; the UART key lacks the block length of the further
// SM4-family ids and sends its APDUs as the UART kind, which the packet
// framer puts inside a module frame.
#pragma once

#include "COSAPI/commands/BaseAPIEx_4202Dravel.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"
#include "COSAPI/commands/ProtocalParam_CommMassEx.h"
#include "COSAPI/commands/ProtocalParam_DiskQX206.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "COSAPI/commands/ProtocalParam_SerialFPModule.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "COSAPI/skf/SKFBinding.h"

// HID keys: reports tagged D0.
struct SKFKeyTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_HIDKey;
    using Param = ProtocalParam_HIDSKFKey;
};

// Packet keys over USB.
struct SKFUKeyTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_WBFKey;
    using Param = ProtocalParam_WBFKey;
};

// Packet keys behind a UART.
struct SKFUartUKeyTraits : SKFUKeyTraits {
    using Command = CmdSet_UartUKeyEx;
    static constexpr bool kSm4ExtraBlockIds = false;
};

// Serial modules: the sender's current crypt parameter, read at each command,
// where the operation's row says so.
struct SKFSerialTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_SerialFPModule;
    using Param = ProtocalParam_SerialFPModule;
    static const CmdCryptParam* crypt(const Sender& sender, SKFCryptUse use) {
        return use == SKFCryptUse::Sender ? sender.m_pCurCryptParam : nullptr;
    }
};

// 4202 block devices: a fresh transaction id for every call.
struct SKF4202DravelTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_4202Dravel;
    using Param = ProtocalParam_4202Dravel;
    static uint32_t fill(Param& param) { return Dravel4202_NewTransactionId(param); }
};

// SPI keys: tagged frames "KWOD" C0 with the record's defaults.
struct SKFSPIKeyTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_SPIKey;
    using Param = ProtocalParam_SPIKey;
};

// Mass-storage keys: the record's defaults (heads FF 01, FF 02, FF 03, magic
// "KWOD" C0 of length 5, expected length 0, mode 0).
struct SKFCommMassExTraits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_CommMassEx;
    using Param = ProtocalParam_CommMassEx;
};

class SKFAPI_SKFKey final : public SKFBinding<SKFKeyTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_SKFUKey final : public SKFBinding<SKFUKeyTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_SKFUartUKey final : public SKFBinding<SKFUartUKeyTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_SKFSerial final : public SKFBinding<SKFSerialTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_4202Dravel final : public SKFBinding<SKF4202DravelTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_SKFSPIKey final : public SKFBinding<SKFSPIKeyTraits> {
public:
    using SKFBinding::SKFBinding;
};
class SKFAPI_CommMassExSKF final : public SKFBinding<SKFCommMassExTraits> {
public:
    using SKFBinding::SKFBinding;
};

// Magic-header disks: packets of whole 512-byte blocks.
struct SKFDiskQX206Traits : SKFTraitsDefaults {
    using Sender = BaseAPIEx_DiskQX206;
    using Param = ProtocalParam_DiskQX206;
};
class SKFAPI_DiskQX206 final : public SKFBinding<SKFDiskQX206Traits> {
public:
    using SKFBinding::SKFBinding;
};
