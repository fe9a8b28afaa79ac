// The serial match-on-chip module with identity records in its storage area:
// the identity-record operations bound to the serial module sender. Built as
// the base of the threaded serial family; its LED actions stay off.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule.h"

// The serial binding: the plain exchange (write, 5 ms, read, 5 ms; no
// retries) with a zeroed parameter block; every command on the caller's own
// context but the polls (2000 ms), calibration, abort and images.
struct SerialDataLink {
    using Sender = BaseAPIEx_SerialFPModule;

    static constexpr MOCDataTimeouts kTimeouts{0, 2000, 5000, 1000, 60000};

    [[nodiscard]] static uint32_t exchange(Sender* sender, void* hDev, void* ctx, uint64_t timeoutMs, uint8_t command,
                                           const unsigned char* data, uint64_t length, CmdSet_SModule* reply);
    // Every answer but the waiting ones ends the LED action.
    static bool ledStopAfterEnrollPoll(uint32_t code);
};

class FPAPI_SerialMOCDataFPModule : public FPAPI_MOCDataModule<SerialDataLink> {
public:
    explicit FPAPI_SerialMOCDataFPModule(BaseAPIEx_SerialFPModule* sender, bool ledActions = false)
        : FPAPI_MOCDataModule(sender, ledActions) {}
};
