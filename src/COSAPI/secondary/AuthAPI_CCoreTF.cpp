/*
 * PIN operations of the TF-card key, all built on one private send. Each public method checks
 * readiness, then the PIN lengths, lays the PIN bytes into a SecretBytes buffer inside
 * COSAPI_TryAlloc, and sends one command through CCoreTF_Exchange. The pinType argument is never
 * used: the command is chosen by instruction byte and P1 alone.
 */
#include "COSAPI/secondary/AuthAPI_CCoreTF.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/secondary/CCoreTFExchange.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

namespace {

enum : uint8_t {
    INS_VERIFY = 0x20,
    INS_SET_PIN = 0x8A,
    INS_INIT_STATE = 0x8C,
    INS_CLEAR_STATE = 0x8E,
};
constexpr unsigned char kNewPinTag = 0x0A;

bool pinOk(const unsigned char* pin, uint64_t length) {
    // The upper bound of 32 also keeps every length within the single length byte that putPin
    // writes.
    return pin != nullptr && length >= 1 && length <= AuthAPI_CCoreTF::kMaxPinLen;
}

// Appends the length byte (when withLength) and the PIN.
void putPin(SecretBytes& data, const unsigned char* pin, uint64_t length, bool withLength) {
    if (withLength) data.push_back(static_cast<unsigned char>(length));
    data.insert(data.end(), pin, pin + length);
}

}  // namespace

uint32_t AuthAPI_CCoreTF::send(void* hDev, void* ctx, uint8_t ins, uint8_t p1, const unsigned char* data,
                               uint64_t length, uint8_t* value) {
    // The fourth field asks for exactly one reply byte when the caller wants a value, and
    // kCCoreTFAnyReply otherwise.
    const CCoreTFCommand command = {ins, p1, 0x00, value != nullptr ? 1 : kCCoreTFAnyReply};
    CmdSet_UKeyEx reply;
    uint32_t ret = CCoreTF_Exchange(m_sender, hDev, ctx, command, data, length, &reply);
    // The first reply byte is copied out only on success; on failure *value is left as it was.
    if (ret == COSRet::OK && value != nullptr) *value = reply.m_inData[0];
    return ret;
}

uint32_t AuthAPI_CCoreTF::verifyPIN(void* hDev, void* ctx, uint8_t, const unsigned char* pin, uint64_t pinLen) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    if (!pinOk(pin, pinLen)) return COSRet::RECV_PARSER_INVALID;
    SecretBytes data;
    ret = COSAPI_TryAlloc([&] { putPin(data, pin, pinLen, false); });
    if (ret != COSRet::OK) return ret;
    // Verify carries the bare PIN with no length byte, so a 6-byte PIN sends 6 data bytes.
    return send(hDev, ctx, INS_VERIFY, 0x00, data.data(), data.size(), nullptr);
}

uint32_t AuthAPI_CCoreTF::initPIN(void* hDev, void* ctx, uint8_t, const unsigned char* pin, uint64_t pinLen) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    if (!pinOk(pin, pinLen)) return COSRet::RECV_PARSER_INVALID;
    SecretBytes data;
    ret = COSAPI_TryAlloc([&] {
        // Set-PIN data are the tag, the length, then the PIN: a 4-byte PIN gives 6 bytes, 0x0A,
        // 0x04 and the four PIN bytes.
        data.push_back(kNewPinTag);
        putPin(data, pin, pinLen, true);
    });
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, INS_SET_PIN, 0x00, data.data(), data.size(), nullptr);
}

uint32_t AuthAPI_CCoreTF::changePIN(void* hDev, void* ctx, uint8_t, const unsigned char* oldPin, uint64_t oldPinLen,
                                    const unsigned char* newPin, uint64_t newPinLen) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    if (!pinOk(oldPin, oldPinLen) || !pinOk(newPin, newPinLen)) return COSRet::RECV_PARSER_INVALID;
    SecretBytes data;
    ret = COSAPI_TryAlloc([&] {
        // P1 1 marks a change: the old length and PIN, then the same tag-length-PIN layout as
        // initPIN, so 4- and 6-byte PINs give 1+4+1+1+6 = 13 bytes.
        putPin(data, oldPin, oldPinLen, true);
        data.push_back(kNewPinTag);
        putPin(data, newPin, newPinLen, true);
    });
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, INS_SET_PIN, 0x01, data.data(), data.size(), nullptr);
}

uint32_t AuthAPI_CCoreTF::getRetryCount(void* hDev, void* ctx, uint8_t, uint64_t* count) {
    uint32_t ret = checkReady(count);
    if (ret != COSRet::OK) return ret;
    uint8_t value = 0;
    // A verify with no data only asks for the one-byte retry count; count is written only when the
    // exchange succeeds.
    ret = send(hDev, ctx, INS_VERIFY, 0x00, nullptr, 0, &value);
    if (ret == COSRet::OK) *count = value;
    return ret;
}

uint32_t AuthAPI_CCoreTF::getPINInitState(void* hDev, void* ctx, uint8_t, uint8_t* state) {
    uint32_t ret = checkReady(state);
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, INS_INIT_STATE, 0x00, nullptr, 0, state);
}

uint32_t AuthAPI_CCoreTF::clearPINState(void* hDev, void* ctx, uint8_t) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return send(hDev, ctx, INS_CLEAR_STATE, 0x00, nullptr, 0, nullptr);
}
