// PIN objects of the disks that never receive a PIN in clear: the host asks
// for a 16-byte challenge, then sends a 32-byte block in which the PIN bytes,
// combined with the challenge, are mixed with filler bytes (verify) or with
// the other PIN (change) at the positions of the built-in tables
// (OstrelDiskDefaults.h). PINs are exactly 16 bytes. Filler bytes come from
// the library's random source. The Ostrel disks' blocks are cleared once sent.
//   AuthAPI_OstrelDisk<Sender>: the extended Ostrel disks (COS types 250,
//     251): 21 00 00 challenge, 2C 00 00 verify, 2E 00 00 change.
//   AuthAPI_FPDiskVimba: the HID lock module (COS type 183): module-frame
//     packets B1 (challenge), AC (verify), AE (change) as byte streams, each
//     answered by a status word at its end.
#pragma once

#include <cstdint>
#include <cstring>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/OstrelExExchange.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/OstrelDiskDefaults.h"

// The blocks, written once for both families.
class ChallengePINBlocks {
public:
    static constexpr uint64_t kBlockLen = OstrelDiskDefaults::kBlockLen;
    static constexpr uint64_t kPinLen = OstrelDiskDefaults::kPinLen;
    // A challenge and a block, cleared when they go: together they give the PIN back.
    using Challenge = SecretArray<kPinLen>;
    using Block = SecretArray<kBlockLen>;

    // Extended Ostrel verify: filler at selector 1, challenge[k] ^ pin[k] at 0.
    [[nodiscard]] static uint32_t ostrelVerify(const unsigned char* challenge, const unsigned char* pin,
                                               unsigned char* block);
    // Extended Ostrel change: the next new-PIN byte at selector 1, the next
    // old-PIN byte at 0, each XOR challenge[i / 2].
    static void ostrelChange(const unsigned char* challenge, const unsigned char* oldPin, const unsigned char* newPin,
                             unsigned char* block);
    // HID disk verify: filler at the table's positions, pin[k] ^ challenge[k] elsewhere.
    [[nodiscard]] static uint32_t vimbaVerify(const unsigned char* challenge, const unsigned char* pin,
                                              unsigned char* block);
    // HID disk change: newPin[j] ^ challenge[j] at the table's entry j,
    // oldPin[i] ^ challenge[i] elsewhere.
    static void vimbaChange(const unsigned char* challenge, const unsigned char* oldPin, const unsigned char* newPin,
                            unsigned char* block);
};

template <class Sender>
class AuthAPI_OstrelDisk : public FamilyAPI<AuthAPI, Sender, RecvParser_OstrelEx> {
public:
    static constexpr uint8_t kCmdChallenge = 0x21;
    static constexpr uint8_t kCmdVerify = 0x2C;
    static constexpr uint8_t kCmdChange = 0x2E;

    explicit AuthAPI_OstrelDisk(Sender* sender) : FamilyAPI<AuthAPI, Sender, RecvParser_OstrelEx>(sender) {}

    uint32_t verifyPIN(void* hDev, void* ctx, uint8_t, const unsigned char* pin, uint64_t pinLen) override {
        uint32_t ret = this->checkReady(pin);
        if (ret == COSRet::OK && pinLen != ChallengePINBlocks::kPinLen) ret = COSRet::ARGUMENTBAD;
        ChallengePINBlocks::Challenge challenge;
        if (ret == COSRet::OK) ret = getChallenge(hDev, ctx, challenge.bytes);
        ChallengePINBlocks::Block block;
        if (ret == COSRet::OK) ret = ChallengePINBlocks::ostrelVerify(challenge.bytes, pin, block.bytes);
        if (ret == COSRet::OK) ret = send(hDev, ctx, kCmdVerify, block.bytes);
        return ret;
    }
    uint32_t changePIN(void* hDev, void* ctx, uint8_t, const unsigned char* oldPin, uint64_t oldLen,
                       const unsigned char* newPin, uint64_t newLen) override {
        uint32_t ret = this->checkReady(oldPin, newPin);
        if (ret == COSRet::OK && (oldLen != ChallengePINBlocks::kPinLen || newLen != ChallengePINBlocks::kPinLen))
            ret = COSRet::ARGUMENTBAD;
        ChallengePINBlocks::Challenge challenge;
        if (ret == COSRet::OK) ret = getChallenge(hDev, ctx, challenge.bytes);
        ChallengePINBlocks::Block block;
        if (ret == COSRet::OK) {
            ChallengePINBlocks::ostrelChange(challenge.bytes, oldPin, newPin, block.bytes);
            ret = send(hDev, ctx, kCmdChange, block.bytes);
        }
        return ret;
    }

private:
    // 21 00 00: exactly 16 bytes, else RECEIVE_DATA_INVALID.
    uint32_t getChallenge(void* hDev, void* ctx, unsigned char* challenge) {
        CmdSet_OstrelEx reply;
        const uint32_t ret = OstrelEx_Command(this->m_sender, hDev, ctx, kCmdChallenge, 0x00, 0x00, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
        if (reply.m_inData == nullptr || reply.m_inDataLen != ChallengePINBlocks::kPinLen)
            return COSRet::RECEIVE_DATA_INVALID;
        memcpy(challenge, reply.m_inData, ChallengePINBlocks::kPinLen);
        return COSRet::OK;
    }
    uint32_t send(void* hDev, void* ctx, uint8_t c, const unsigned char* block) {
        CmdSet_OstrelEx reply;
        return OstrelEx_Command(this->m_sender, hDev, ctx, c, 0x00, 0x00, block, ChallengePINBlocks::kBlockLen, &reply);
    }
};

class AuthAPI_CommMassExOstrel : public AuthAPI_OstrelDisk<BaseAPIEx_CommMassEx> {
public:
    using AuthAPI_OstrelDisk::AuthAPI_OstrelDisk;
};

class AuthAPI_DiskQX206Ostrel : public AuthAPI_OstrelDisk<BaseAPIEx_DiskQX206> {
public:
    using AuthAPI_OstrelDisk::AuthAPI_OstrelDisk;
};

class AuthAPI_FPDiskVimba : public FamilyAPI<AuthAPI, BaseAPIEx_HIDKey, RecvParser_SKF> {
public:
    static constexpr uint8_t kCmdChallenge = 0xB1;
    static constexpr uint8_t kCmdVerify = 0xAC;
    static constexpr uint8_t kCmdChange = 0xAE;
    // A challenge reply: at least 25 bytes, the challenge at 9 to 24.
    static constexpr uint64_t kChallengeAt = 9;
    static constexpr uint64_t kChallengeReplyLen = kChallengeAt + ChallengePINBlocks::kPinLen;

    explicit AuthAPI_FPDiskVimba(BaseAPIEx_HIDKey* sender);
    ~AuthAPI_FPDiskVimba() override;

    uint32_t verifyPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen) override;
    uint32_t changePIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* oldPin, uint64_t oldLen,
                       const unsigned char* newPin, uint64_t newLen) override;

private:
    uint32_t getChallenge(void* hDev, void* ctx, unsigned char* challenge);
    // The command's module-frame packet: its body (command byte, block) and
    // two zero bytes where the CRC would be.
    uint32_t sendBlock(void* hDev, void* ctx, uint8_t c, const unsigned char* block);
};

// One packet of the HID disks as a byte stream through the HID key sender
// (default report block); the status word at the reply's end mapped into
// *mapped. A reply under 2 bytes: RECEIVE_DATA_INVALID.
[[nodiscard]] uint32_t FPDiskVimba_Exchange(BaseAPIEx_HIDKey* sender, void* hDev, void* ctx,
                                            const unsigned char* packet, uint64_t length, CmdSet_BinStream* reply);
