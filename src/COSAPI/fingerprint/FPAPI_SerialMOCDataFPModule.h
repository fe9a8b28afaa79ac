// The serial match-on-chip module with identity records in its storage area:
// the identity-record operations bound to the serial module sender. Built as
// the base of the threaded serial family; its LED actions stay off.
#pragma once

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule.h"

// The serial binding: the plain exchange (write, 5 ms, read, 5 ms; no
// retries) with a zeroed parameter block; every command on the caller's own
// context but the polls (2000 ms), calibration, abort and images.
struct SerialDataLink : MOCDataLink<SerialDataLink, BaseAPIEx_SerialFPModule, ProtocalParam_SerialFPModule> {
    static constexpr MOCDataTimeouts kTimeouts{0, 2000, 5000, 1000, 60000};

    // Every answer but the waiting ones ends the LED action.
    static bool ledStopAfterEnrollPoll(uint32_t code);
};

class FPAPI_SerialMOCDataFPModule : public FPAPI_MOCDataModule<SerialDataLink> {
public:
    using FPAPI_MOCDataModule::FPAPI_MOCDataModule;
};
