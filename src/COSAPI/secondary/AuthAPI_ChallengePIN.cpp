/*
 * Builds the 32-byte PIN blocks for both disk families and runs the HID lock module's
 * challenge-then-block exchange. A verify or change fetches a fresh challenge, builds the block
 * from it and the 16-byte PIN or PINs, then sends the block. Each step runs only while the
 * previous one returned OK, so the first failure is the answer. The challenge and block live in
 * SecretArray objects that go out of scope when the call returns.
 */
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ModuleFrame.h"

namespace {

using Blocks = ChallengePINBlocks;

// Fills a whole block's worth of random bytes, though only positions carrying no PIN byte use
// them; a random-source failure is converted into a COS code.
uint32_t fillers(unsigned char* out) {
    return COSCommon_CommUtilRetConvert(CommUtil_GenRandom(out, Blocks::kBlockLen));
}

}  // namespace

uint32_t ChallengePINBlocks::ostrelVerify(const unsigned char* challenge, const unsigned char* pin,
                                          unsigned char* block) {
    unsigned char filler[kBlockLen];
    const uint32_t ret = fillers(filler);
    if (ret != COSRet::OK) return ret;
    uint64_t k = 0;
    for (uint64_t i = 0; i < kBlockLen; ++i) {
        // k counts PIN bytes placed, and once all 16 are in, every later position is filler
        // whatever the selector says. Were the selector 1, 1, 0 at its start, block[2] would be
        // challenge[0] ^ pin[0].
        if (OstrelDiskDefaults::kVerifySelector[i] != 0 || k >= kPinLen) {
            block[i] = filler[i];
        } else {
            block[i] = challenge[k] ^ pin[k];
            ++k;
        }
    }
    return COSRet::OK;
}

void ChallengePINBlocks::ostrelChange(const unsigned char* challenge, const unsigned char* oldPin,
                                      const unsigned char* newPin, unsigned char* block) {
    uint64_t n = 0;
    uint64_t o = 0;
    for (uint64_t i = 0; i < kBlockLen; ++i) {
        // With 32 positions and two 16-byte PINs, each byte of both PINs is used exactly once and
        // in order: once n reaches 16 the rest is old PIN, and once o reaches 16 the rest is new
        // PIN.
        const bool takeNew = (OstrelDiskDefaults::kChangeSelector[i] != 0 && n < kPinLen) || o >= kPinLen;
        const unsigned char b = takeNew ? newPin[n++] : oldPin[o++];
        // Each challenge byte masks two neighbouring positions: positions 6 and 7 both use
        // challenge[3], and position 31 uses challenge[15].
        block[i] = b ^ challenge[i / 2];
    }
}

uint32_t ChallengePINBlocks::vimbaVerify(const unsigned char* challenge, const unsigned char* pin,
                                         unsigned char* block) {
    unsigned char filler[kBlockLen];
    const uint32_t ret = fillers(filler);
    if (ret != COSRet::OK) return ret;
    uint64_t f = 0;
    uint64_t k = 0;
    for (uint64_t i = 0; i < kBlockLen; ++i) {
        // The table is not read past its 16 entries.
        if ((f < kPinLen && i == OstrelDiskDefaults::kVimbaVerifyFiller[f]) || k >= kPinLen) {
            // f advances only when position i equals table entry f, so the entries must rise
            // strictly for every one to be met.
            block[i] = filler[i];
            ++f;
        } else {
            // Here the challenge byte follows the PIN index k, not the block position.
            block[i] = pin[k] ^ challenge[k];
            ++k;
        }
    }
    return COSRet::OK;
}

void ChallengePINBlocks::vimbaChange(const unsigned char* challenge, const unsigned char* oldPin,
                                     const unsigned char* newPin, unsigned char* block) {
    uint64_t j = 0;
    uint64_t o = 0;
    for (uint64_t i = 0; i < kBlockLen; ++i) {
        // The table is not read past its 16 entries.
        if ((j < kPinLen && i == OstrelDiskDefaults::kVimbaChangeNew[j]) || o >= kPinLen) {
            // Each PIN is masked by the challenge byte of its own index, j for the new PIN and o
            // for the old, so challenge[0] masks the first byte of both.
            block[i] = newPin[j] ^ challenge[j];
            ++j;
        } else {
            block[i] = oldPin[o] ^ challenge[o];
            ++o;
        }
    }
}

uint32_t FPDiskVimba_Exchange(BaseAPIEx_HIDKey* sender, void* hDev, void* ctx, const unsigned char* packet,
                              uint64_t length, CmdSet_BinStream* reply) {
    CmdSet_BinStream cmd;
    // The packet is copied into the command stream and the reply's old input is cleared before
    // sending; if either fails, the call ends with that code.
    uint32_t ret = cmd.compose(packet, length);
    if (ret == COSRet::OK) ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_HIDKey param;
    ret = sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &cmd, reply);
    if (ret != COSRet::OK) return ret;
    // The status word at the end, before it is read.
    if (reply->m_inData == nullptr || reply->m_inDataLen < 2) return COSRet::RECEIVE_DATA_INVALID;
    const uint64_t n = reply->m_inDataLen;
    // The last two bytes form the status word, high byte first: a reply ending 0x6A 0x82 gives
    // 0x6A82, which RecvParser_SKF maps to a COS code.
    return RecvParser_SKF::receiveData2COSRet(
        static_cast<uint16_t>(reply->m_inData[n - 2] << 8 | reply->m_inData[n - 1]));
}

AuthAPI_FPDiskVimba::AuthAPI_FPDiskVimba(BaseAPIEx_HIDKey* sender) : FamilyAPI(sender) {}

AuthAPI_FPDiskVimba::~AuthAPI_FPDiskVimba() = default;

uint32_t AuthAPI_FPDiskVimba::getChallenge(void* hDev, void* ctx, unsigned char* challenge) {
    const unsigned char body = kCmdChallenge;
    SecretBytes packet;
    uint32_t ret = ModuleFrame::build(nullptr, &body, 1, packet);
    if (ret != COSRet::OK) return ret;
    CmdSet_BinStream reply;
    ret = FPDiskVimba_Exchange(m_sender, hDev, ctx, packet.data(), packet.size(), &reply);
    if (ret != COSRet::OK) return ret;
    // The reply must reach byte 24, since the 16 challenge bytes are copied from offset 9.
    if (reply.m_inDataLen < kChallengeReplyLen) return COSRet::IN_DATA_INVALID;
    memcpy(challenge, reply.m_inData + kChallengeAt, ChallengePINBlocks::kPinLen);
    return COSRet::OK;
}

uint32_t AuthAPI_FPDiskVimba::sendBlock(void* hDev, void* ctx, uint8_t c, const unsigned char* block) {
    // The block and the challenge give the PIN back.
    SecretArray<1 + ChallengePINBlocks::kBlockLen> body;
    body.bytes[0] = c;
    memcpy(body.bytes + 1, block, ChallengePINBlocks::kBlockLen);
    SecretBytes packet;
    uint32_t ret = ModuleFrame::build(nullptr, body.bytes, body.size(), packet);
    if (ret != COSRet::OK) return ret;
    // These packets carry zeros in place of the CRC.
    memset(packet.data() + packet.size() - ModuleFrame::kCrcLen, 0, ModuleFrame::kCrcLen);
    CmdSet_BinStream reply;
    return FPDiskVimba_Exchange(m_sender, hDev, ctx, packet.data(), packet.size(), &reply);
}

uint32_t AuthAPI_FPDiskVimba::verifyPIN(void* hDev, void* ctx, uint8_t, const unsigned char* pin, uint64_t pinLen) {
    uint32_t ret = checkReady(pin);
    // Each later step runs only while ret is OK, so a wrong length returns ARGUMENTBAD before any
    // challenge is requested.
    if (ret == COSRet::OK && pinLen != ChallengePINBlocks::kPinLen) ret = COSRet::ARGUMENTBAD;
    ChallengePINBlocks::Challenge challenge;
    if (ret == COSRet::OK) ret = getChallenge(hDev, ctx, challenge.bytes);
    ChallengePINBlocks::Block block;
    if (ret == COSRet::OK) ret = ChallengePINBlocks::vimbaVerify(challenge.bytes, pin, block.bytes);
    if (ret == COSRet::OK) ret = sendBlock(hDev, ctx, kCmdVerify, block.bytes);
    return ret;
}

uint32_t AuthAPI_FPDiskVimba::changePIN(void* hDev, void* ctx, uint8_t, const unsigned char* oldPin, uint64_t oldLen,
                                        const unsigned char* newPin, uint64_t newLen) {
    uint32_t ret = checkReady(oldPin, newPin);
    if (ret == COSRet::OK && (oldLen != ChallengePINBlocks::kPinLen || newLen != ChallengePINBlocks::kPinLen))
        ret = COSRet::ARGUMENTBAD;
    ChallengePINBlocks::Challenge challenge;
    if (ret == COSRet::OK) ret = getChallenge(hDev, ctx, challenge.bytes);
    ChallengePINBlocks::Block block;
    if (ret == COSRet::OK) {
        // The change block needs no random filler, so it cannot fail and is sent at once.
        ChallengePINBlocks::vimbaChange(challenge.bytes, oldPin, newPin, block.bytes);
        ret = sendBlock(hDev, ctx, kCmdChange, block.bytes);
    }
    return ret;
}
