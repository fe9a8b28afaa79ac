// Framer of the HID keys and HID fingerprint modules: turns a command of eight
// kinds into the bytes the report layer carries (HIDReports.h) and the bytes
// of a reply back into the command:
//   APDUs (short, extended, extended little-endian) as they serialize, with
//   the status word at the end of a reply;
//   card-reader commands: 80, command, slot, parameter, data length (1), data;
//   module commands in the module frame (ModuleFrame.h), SM4-CBC encrypted
//   under a given crypt block;
//   prepared module frames (the CRC-16 appended) and lock packets (the
//   16-bit sum appended); raw byte streams.
// The parameter block is not read; the framer keeps no state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"

class CmdProtocal_HIDKey : public CmdProtocalKinds<CmdProtocal_HIDKey> {
public:
    static constexpr unsigned char kReaderClass = 0x80;
    // The reader command's data length has 8 bits.
    static constexpr uint64_t kMaxReaderDataLen = 0xFF;

    CmdProtocal_HIDKey();
    ~CmdProtocal_HIDKey() override;

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_Apdu, wrapCmd_SModule, wrapCmd_Reader, wrapCmd_BinStream, wrapCmd_SModuleBin, wrapCmd_LockModuleBin;

    UnwrapFn unwrapCmd_Apdu, unwrapCmd_SModule, unwrapCmd_Reader, unwrapCmd_BinStream, unwrapCmd_SModuleBin;

    // Lock packets are built by the serial lock framer.
    CmdProtocal_SerialLockFPModule m_lockPackets;
};
