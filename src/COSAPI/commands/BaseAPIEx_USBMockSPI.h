// Sender of the USB-to-SPI bridge: a command goes out in one write transfer
// (sendOutput) and an answer comes in with one read transfer (sendInput);
// there is no combined exchange, no lock and no retry. A caller that shares
// the bridge between threads keeps each command and its answer together.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/ProtocalParam_USBMockSPI.h"

class CmdCryptParam;
class CmdSet;
struct CmdControlParam;

class BaseAPIEx_USBMockSPI : public BaseAPIEx {
public:
    BaseAPIEx_USBMockSPI();
    ~BaseAPIEx_USBMockSPI() override;

    // Frames and writes one command; what the transport hands back is dropped.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_USBMockSPI* param, const CmdSet* cmd);
    // One read of up to CMDSET_INDATA_SIZE bytes, unwrapped into reply (an
    // empty answer is RECEIVE_DATA_INVALID).
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_USBMockSPI* param, CmdSet* reply);
    // Not offered: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_USBMockSPI* param, const CmdSet* cmd,
                                       CmdSet* reply);
};
