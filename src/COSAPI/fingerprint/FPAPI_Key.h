// Fingerprint keys with class-FE commands: numbered slots (index records, one
// byte each on the wire), enrolment and verification by the texts
// "u2f enroll fp" and "u2f verify fp", abort FE 10. The key names no slot when
// a verification succeeds. The sensor image (type 3 only) is read in chunks
// of at most 3,400 bytes after the key reports the capture done; the
// operation always ends with the abort command.
#pragma once

#include <atomic>
#include <cstdint>

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/fingerprint/FPAPI_FEKey.h"

class FPAPI_Key : public FPAPI_FEKey {
public:
    static constexpr uint8_t kImageStart = 0x77;
    static constexpr uint8_t kImageRead = 0x78;
    static constexpr uint8_t kSensorImageType = 3;
    static constexpr uint64_t kMaxChunkLength = 3400;
    // The capture poll: every kImagePollPauseMs, for at most kImagePollLimitMs
    // on m_clock (the person's time to place the finger; the context's
    // time-out bounds each transfer only), or until abortFP is called.
    static constexpr uint64_t kImagePollLimitMs = 30000;
    static constexpr int kImagePollPauseMs = 10;
    static const char kDeleteText[];

    explicit FPAPI_Key(BaseAPIEx_HIDKey* sender);
    ~FPAPI_Key() override;

    // FE 75 (Le 1); at 0, *count = 0 and no result is written.
    uint32_t getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_VerifyFPResult* results, uint64_t* count) override;
    // One index record per reply byte, by the two-call rule (the count written back).
    uint32_t getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) override;
    // Null list: every finger. Otherwise every record must be an index record
    // of a slot up to 254 (else ARGUMENTBAD, nothing sent), then one delete
    // per record in list order; the first failure ends it.
    uint32_t deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) override;
    uint32_t getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) override;
    // FE 10; a capture polling on another thread ends at its next poll
    // (DEV_OP_CANCEL).
    uint32_t abortFP(void* hDev, void* ctx) override;

    // The clock of the capture's bound (milliseconds, monotonic).
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;

private:
    // The capture and the chunks into image by the two-call rule.
    uint32_t captureImage(void* hDev, _cosDeviceContext* ctx, unsigned char* image, uint64_t* length);
    // The image commands: FE ins p1 p2 (case 1) under the sender's block in force.
    uint32_t imageCommand(void* hDev, _cosDeviceContext* ctx, uint8_t ins, uint8_t p1, uint8_t p2,
                          CmdSet_UKeyEx* reply);
    uint32_t deleteSlot(void* hDev, void* ctx, uint8_t p1);

    static const Commands kCommands;
    // Raised by abortFP, cleared when a capture starts.
    std::atomic<bool> m_captureAborted{false};
};
