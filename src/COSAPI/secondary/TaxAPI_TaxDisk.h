// Tax functions of the tax disk (COS type 59): short class-80 APDUs in the
// secure-disk sectors of the connection's BaseAPIEx_TulmQX, every one under
// the sender's key block and read again while the disk is busy; the status
// word mapped by RecvParser_SKF. Each operation is one row of a table (INS,
// whether the caller's data go out, Le, what of the reply is used) run by one
// exchange.
//
// Outputs: readProtectPubKey, exportKeys, internalAuth, openDiskOnline and
// openDiskOffline take no capacity: the caller's buffer must hold
// kMaxReplyLen (500) bytes, the most one reply sector carries; the reply's
// length is written to the length output. A reply shorter than the bytes an
// operation reads (the challenge, three state bytes, the mode byte) answers
// RECEIVE_DATA_INVALID.
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/TaxAPI.h"

class CmdSet_UKey;

class TaxAPI_TaxDisk : public FamilyAPI<TaxAPI, BaseAPIEx_TulmQX, RecvParser_SKF> {
public:
    static constexpr uint8_t kCla = 0x80;
    static constexpr uint64_t kMaxReplyLen = 500;
    static constexpr uint64_t kMaxChallengeLen = 255;
    static constexpr uint64_t kKeyLen = 64;
    static constexpr uint8_t kMaxKeySet = 3;
    static constexpr uint8_t kAuthTypeAE = 0;
    static constexpr uint8_t kAuthTypeAF = 3;
    static constexpr uint32_t kStateBytes = 3;

    explicit TaxAPI_TaxDisk(BaseAPIEx_TulmQX* sender);
    ~TaxAPI_TaxDisk() override;

    // length bytes (1 to 255), asked as Le.
    uint32_t getChallenge(void* hDev, void* ctx, unsigned char* challenge, uint64_t length) override;
    // Exactly 64 key bytes.
    uint32_t initKey(void* hDev, void* ctx, const unsigned char* key, uint64_t length) override;
    uint32_t readProtectPubKey(void* hDev, void* ctx, unsigned char* key, uint64_t* length) override;
    // Key sets 0 to 3, sent as P1.
    uint32_t exportKeys(void* hDev, void* ctx, uint8_t keySet, unsigned char* keys, uint64_t* length) override;
    uint32_t internalAuth(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen, unsigned char* out,
                          uint64_t* outLen) override;
    uint32_t openDiskOnline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen, unsigned char* out,
                            uint64_t* outLen) override;
    uint32_t openDiskOffline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen, unsigned char* out,
                             uint64_t* outLen) override;
    // Type 0 (INS AE) or 3 (INS AF) with the second data; the first are not sent.
    uint32_t externalAuth(void* hDev, void* ctx, uint8_t authType, const unsigned char* first, uint64_t firstLen,
                          const unsigned char* second, uint64_t secondLen) override;
    // The exchange first; then state byte 0, 1 or 2 by the type (another
    // type ARGUMENTBAD).
    uint32_t getAuthState(void* hDev, void* ctx, uint32_t stateType, uint32_t* state) override;
    uint32_t clearAuthState(void* hDev, void* ctx) override;
    uint32_t setWorkMode(void* hDev, void* ctx, uint8_t mode) override;
    uint32_t getWorkMode(void* hDev, void* ctx, uint8_t* mode) override;

    // What an operation does with the reply's data.
    enum class Use {
        None,   // nothing
        Whole,  // all of it (at most kMaxReplyLen bytes) to the output, its length to *outLen
        First,  // the first *outLen bytes to the output; fewer: RECEIVE_DATA_INVALID
    };
    // The reply data of length bytes used as use says (out holds kMaxReplyLen
    // bytes for Whole, *outLen bytes for First).
    [[nodiscard]] static uint32_t takeReply(Use use, const unsigned char* data, uint64_t length, unsigned char* out,
                                            uint64_t* outLen);

private:
    enum Op {
        OP_CHALLENGE,
        OP_INIT_KEY,
        OP_READ_PROTECT_PUBKEY,
        OP_EXPORT_KEYS,
        OP_INTERNAL_AUTH,
        OP_OPEN_ONLINE,
        OP_OPEN_OFFLINE,
        OP_EXTERNAL_AUTH_AE,
        OP_EXTERNAL_AUTH_AF,
        OP_AUTH_STATE,
        OP_CLEAR_AUTH_STATE,
        OP_SET_WORK_MODE,
        OP_GET_WORK_MODE,
        OP_COUNT
    };
    struct Row {
        uint8_t ins;
        bool sendsData;  // the caller's data are the command's data
        uint64_t le;     // kNoLe, kLeOfOutput (the call's *outLen) or the value
        Use use;
    };
    static constexpr uint64_t kNoLe = ~uint64_t(0);
    static constexpr uint64_t kLeOfOutput = ~uint64_t(0) - 1;
    static constexpr uint64_t kLeAll = 256;  // 00: whatever the disk has
    static const Row kRows[OP_COUNT];

    // One row's command with P1 and the caller's data, sent and mapped; the
    // reply used as the row says.
    [[nodiscard]] uint32_t run(void* hDev, void* ctx, Op op, uint8_t p1, const unsigned char* data, uint64_t dataLen,
                               unsigned char* out, uint64_t* outLen);
    // The data commands with a whole reply.
    [[nodiscard]] uint32_t dataCommand(void* hDev, void* ctx, Op op, const unsigned char* data, uint64_t dataLen,
                                       unsigned char* out, uint64_t* outLen);
};
