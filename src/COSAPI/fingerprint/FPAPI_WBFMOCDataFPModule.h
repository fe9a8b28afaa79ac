// The USB match-on-chip module with identity records in its storage area:
// the identity-record operations bound to the USB packet sender. Built with
// LED actions for COS type 232; the base of the threaded USB family and of
// the secure-connection module (both without LED actions).
#pragma once

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/fingerprint/FPAPI_MOCDataModule.h"

// The USB binding: the sender's exchange (up to 4 attempts while the read
// fails with COMMUNICATE_FAIL) with a parameter block of its defaults under
// the block in force; every command on a copy with 2000 ms, the polls with
// 10,000 ms, calibration, abort and images as the serial family.
struct WBFDataLink : MOCDataLink<WBFDataLink, BaseAPIEx_WBFKey, ProtocalParam_WBFKey> {
    static constexpr MOCDataTimeouts kTimeouts{2000, 10000, 5000, 1000, 60000};

    // Every answer but those of an enrollment in progress ends the LED action.
    static bool ledStopAfterEnrollPoll(uint32_t code);
};

class FPAPI_WBFMOCDataFPModule : public FPAPI_MOCDataModule<WBFDataLink> {
public:
    using FPAPI_MOCDataModule::FPAPI_MOCDataModule;
};
