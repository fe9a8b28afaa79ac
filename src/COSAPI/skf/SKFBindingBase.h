// The one implementation of the smart-key interface that every binding
// shares. It holds the binding object's fields (the sender, the one-byte
// reply-parser object and the HMAC digest length) and every operation body.
// A body reaches the device only through the per-call object of its binding
// (SKFCall): the framing record built when the call starts, the binding's
// command class and one exchange with the binding's sender. The binding
// template (SKFBinding.h) supplies that object from a traits type.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/skf/SKFAPI.h"
#include "COSAPI/skf/SKFKeyOp.h"
#include "COSAPI/skf/SKFOps.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

// One call's way to the device: the command and reply objects of the
// binding's command class and the exchange with its sender under the call's
// framing record.
class SKFCall {
public:
    virtual CmdSet_Apdu& command() = 0;
    virtual CmdSet_Apdu& reply() = 0;
    // The sender's code; the crypt parameter is the one use gives on this binding.
    [[nodiscard]] virtual uint32_t send(const CmdSet& cmd, CmdSet& reply, SKFCryptUse use) = 0;

    // The reply buffer carries key material: cleared when the call ends
    // (SKF_ReleaseBuffer).
    void keyBearingReply() { m_keyBearingReply = true; }

protected:
    ~SKFCall() = default;
    // Releases the reply's buffer; the binding's call runs it on every path.
    void releaseReply(CmdSet& reply) const {
        SKF_ReleaseBuffer(SKFBufferKind::Reply, reply.m_inData, CMDSET_INDATA_SIZE,
                          m_keyBearingReply ? SKFKeyBearing::Yes : SKFKeyBearing::No);
    }

private:
    bool m_keyBearingReply = false;
};

// A body run on a call; refers to the caller's callable, which must outlive it.
class SKFCallBody {
public:
    template <class F>
    static SKFCallBody of(F& f) {
        return SKFCallBody(&f, [](void* o, SKFCall& call) -> uint32_t { return (*static_cast<F*>(o))(call); });
    }
    uint32_t operator()(SKFCall& call) const { return m_run(m_obj, call); }

private:
    SKFCallBody(void* obj, uint32_t (*run)(void*, SKFCall&)) : m_obj(obj), m_run(run) {}
    void* m_obj;
    uint32_t (*m_run)(void*, SKFCall&);
};

// One APDU: class 0x80 unless changed, with a body (case 3, also when empty),
// an expected length (case 2) or both (case 4).
struct SKFApdu {
    uint8_t cla = 0x80;
    uint8_t ins = 0;
    uint8_t p1 = 0;
    uint8_t p2 = 0;
    bool hasBody = false;
    const unsigned char* body = nullptr;  // kept, not copied
    uint64_t lc = 0;
    bool hasLe = false;
    uint64_t le = 0;

    static SKFApdu of(uint8_t ins, uint8_t p1 = 0, uint8_t p2 = 0) {
        SKFApdu a;
        a.ins = ins;
        a.p1 = p1;
        a.p2 = p2;
        return a;
    }
    SKFApdu& data(const unsigned char* bytes, uint64_t length) {
        hasBody = true;
        body = bytes;
        lc = length;
        return *this;
    }
    SKFApdu& expect(uint64_t length) {
        hasLe = true;
        le = length;
        return *this;
    }
    [[nodiscard]] uint32_t composeInto(CmdSet_Apdu& cmd) const;
};

// What an exchange makes of the reply data: nothing (the status word alone;
// the reply is not prepared), any length, exactly or at least n bytes
// (RECEIVE_DATA_INVALID otherwise).
struct SKFReplyRule {
    enum Kind : uint8_t { StatusOnly, Any, Exact, AtLeast };
    Kind kind = StatusOnly;
    uint64_t length = 0;

    static SKFReplyRule statusOnly() { return {StatusOnly, 0}; }
    static SKFReplyRule any() { return {Any, 0}; }
    static SKFReplyRule exactly(uint64_t n) { return {Exact, n}; }
    static SKFReplyRule atLeast(uint64_t n) { return {AtLeast, n}; }
};

// The reply data of an exchange, valid while its call lasts.
struct SKFReply {
    const unsigned char* data = nullptr;
    uint64_t length = 0;
};

// A caller's byte string: data and length.
struct SKFByteRun {
    const unsigned char* data = nullptr;
    uint64_t length = 0;
};

// A caller's key with its bit length.
struct SKFBitsKey {
    uint32_t bits = 0;
    const unsigned char* key = nullptr;
    uint64_t keyLen = 0;
};

// The body of a cipher or MAC Init: the three ids, the algorithm, the IV
// behind its 2-byte length, the padding flag and the feedback bit length,
// then the extra strings in the order they go, each behind a 2-byte length.
// The second versions send the padding type as given and no feedback bit
// length.
struct SKFCipherInit {
    uint16_t appId = 0;
    uint16_t containerId = 0;
    uint16_t keyHandle = 0;
    uint32_t algId = 0;
    SKFByteRun iv;
    uint32_t paddingType = 0;
    uint32_t feedBitLen = 0;
    bool secondVersion = false;
    SKFByteRun extras[2];
    size_t extraCount = 0;
};

inline SKFCipherInit SKF_CipherInit(uint16_t appId, uint16_t containerId, uint16_t keyHandle, uint32_t algId,
                                    const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                    uint32_t feedBitLen) {
    SKFCipherInit init;
    init.appId = appId;
    init.containerId = containerId;
    init.keyHandle = keyHandle;
    init.algId = algId;
    init.iv = {iv, ivLen};
    init.paddingType = paddingType;
    init.feedBitLen = feedBitLen;
    return init;
}

// How importSessionKey and importSessionKey_v2 lay out the wrapped key after
// the application id, container id and algorithm id: Plain is its length
// (4) and its bytes; SM2Cipher is the length + 8, the bit length, C1, C3,
// the C2 length and C2 (from C1 || C3 || C2); EccBits is the length + 4, the
// bit length and the first bits/4 bytes.
enum class SKFWrapLayout : uint8_t { Plain, SM2Cipher, EccBits };

// Whether a buffer too small for an output gets the needed length written back.
enum class SKFShortOutput : uint8_t { KeepLength, WriteNeeded };

// Whether a step's data must be given.
enum class SKFStepData : bool { Optional, Required };

// Digest of the PIN key derivation (CommUtil_sha1, CommUtil_sm3).
using SKFPinDigest = uint32_t (*)(const uint8_t* data, uint64_t len, uint8_t* out, uint64_t* outLen);

class SKFBindingBase : public FamilyAPI<SKFAPI, BaseAPIEx, RecvParser_SKF> {
public:
    // Longest PIN: its zero-filled field.
    static constexpr uint64_t kPinFieldLen = 16;
    // SM4 key and block of command encryption and the command MAC.
    static constexpr uint64_t kSm4KeyLen = 16;
    static constexpr uint64_t kMacLen = 4;
    // Length of the challenge that verifyPin and doCmdMAC fetch.
    static constexpr uint64_t kChallengeLen = 8;

    // ---- check and length helpers, secure messaging ----
    uint32_t checkSignType(uint8_t signType) override;
    uint32_t checkPinType(uint8_t pinType) override;
    uint32_t checkPaddingType(uint8_t paddingType) override;
    uint32_t checkHashAlg(uint32_t hashId, uint64_t& digestLen) override;
    uint32_t getAlgBlockLen(uint32_t algId, uint64_t* blockLen) override;
    uint32_t getAlgKeyLen(uint32_t algId, uint64_t* keyLen) override;
    uint32_t encryptCmd(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                        const unsigned char* iv, uint64_t ivLen, const unsigned char* data, uint64_t dataLen,
                        unsigned char* out, uint64_t* outLen, bool raw) override;
    uint32_t doCmdMAC(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                      const unsigned char* cmd, uint64_t cmdLen, unsigned char* mac, uint64_t* macLen) override;

    // ---- device and PINs ----
    uint32_t setLabel(void* hDev, void* ctx, const unsigned char* label, uint64_t labelLen) override;
    uint32_t getDevInfo(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) override;
    uint32_t devAuth(void* hDev, void* ctx, uint32_t algId, const unsigned char* data, uint64_t dataLen) override;
    uint32_t changeDevAuthKey(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                              const unsigned char* newKey, uint64_t newKeyLen) override;
    uint32_t changeDevAuthKey_Plain(void* hDev, void* ctx, const unsigned char* key, uint64_t keyLen) override;
    uint32_t genRandom(void* hDev, void* ctx, unsigned char* out, uint64_t length) override;
    uint32_t verifyPin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                       uint64_t pinLen) override;
    uint32_t changePin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* oldPin,
                       uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) override;
    uint32_t unlockPin(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin, uint64_t adminPinLen,
                       const unsigned char* newUserPin, uint64_t newUserPinLen) override;
    uint32_t getPinInfo(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) override;
    uint32_t clearSecureState(void* hDev, void* ctx, uint16_t appId) override;

    // ---- applications and files ----
    uint32_t createApplication(void* hDev, void* ctx, const Struct_cosAPPLICATIONINFO* info) override;
    uint32_t enumApplication(void* hDev, void* ctx, unsigned char* names, uint64_t* namesLen) override;
    uint32_t deleteApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen) override;
    uint32_t openApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen,
                             _COSAPI_SKF_AppOpenInfo* info) override;
    uint32_t closeApplication(void* hDev, void* ctx, uint16_t appId) override;
    uint32_t createFile(void* hDev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) override;
    uint32_t deleteFile(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen) override;
    uint32_t enumFiles(void* hDev, void* ctx, uint16_t appId, unsigned char* names, uint64_t* namesLen) override;
    uint32_t getFileInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                         _COSAPI_SKF_FileInfo* info) override;
    uint32_t readFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size, const unsigned char* name,
                      uint64_t nameLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t writeFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, const unsigned char* name,
                       uint64_t nameLen, const unsigned char* data, uint64_t dataLen) override;

    // ---- containers and certificates ----
    uint32_t createContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                             uint16_t* containerId) override;
    uint32_t openContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                           uint16_t* containerId) override;
    uint32_t closeContainer(void* hDev, void* ctx, uint16_t appId, uint16_t containerId) override;
    uint32_t enumContainer(void* hDev, void* ctx, uint16_t appId, unsigned char* names, uint64_t* namesLen) override;
    uint32_t deleteContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                             uint64_t nameLen) override;
    uint32_t getContainerInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                              _COSAPI_SKF_ContainerInfo* info) override;
    uint32_t importCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t certType,
                               const unsigned char* cert, uint64_t certLen) override;
    uint32_t exportCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t certType,
                               unsigned char* cert, uint64_t* certLen) override;

    // ---- ECC ----
    uint32_t genECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                           unsigned char* publicKey, uint64_t* publicKeyLen) override;
    uint32_t importECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                              uint32_t symmAlgId, uint32_t bits, const unsigned char* wrappedKey,
                              uint64_t wrappedKeyLen, uint32_t publicBits, const unsigned char* publicKey,
                              uint64_t publicKeyLen, const unsigned char* encryptedKey,
                              uint64_t encryptedKeyLen) override;
    uint32_t eccSignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                         const unsigned char* userId, uint64_t userIdLen, const unsigned char* data, uint64_t dataLen,
                         uint32_t* bits, unsigned char* signature, uint64_t* signatureLen) override;
    uint32_t eccVerify(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                       const unsigned char* data, uint64_t dataLen, const unsigned char* signature,
                       uint64_t signatureLen) override;
    uint32_t eccExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                 const unsigned char* publicKey, uint64_t publicKeyLen, uint32_t trailing,
                                 uint32_t* bits, unsigned char* wrapped, uint64_t* wrappedLen,
                                 uint16_t* keyHandle) override;
    uint32_t eccExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   uint32_t algId, const unsigned char* publicKey, uint64_t publicKeyLen,
                                   uint32_t* bits, unsigned char* wrapped, uint64_t* wrappedLen) override;
    uint32_t extECCEncrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                           const unsigned char* data, uint64_t dataLen, uint32_t* outBits, unsigned char* cipher,
                           uint64_t* cipherLen) override;
    uint32_t extECCDecrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                           uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen, unsigned char* out,
                           uint64_t* outLen) override;
    uint32_t extECCSign(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey, uint64_t privateKeyLen,
                        const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                        uint64_t* signatureLen) override;
    uint32_t generateAgreementDataWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                          const unsigned char* id, uint64_t idLen, uint32_t* bits,
                                          unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen,
                                          uint32_t* agreementHandle) override;
    uint32_t generateAgreementDataAndKeyWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                uint32_t algId, uint32_t sponsorBits,
                                                const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen,
                                                uint32_t sponsorTempBits, const unsigned char* sponsorTempPublicKey,
                                                uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
                                                uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen,
                                                uint32_t* bits, unsigned char* tempPublicKey,
                                                uint64_t* tempPublicKeyLen, uint16_t* keyHandle) override;
    uint32_t generateKeyWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t agreementHandle,
                                uint32_t responderBits, const unsigned char* responderPublicKey,
                                uint64_t responderPublicKeyLen, uint32_t responderTempBits,
                                const unsigned char* responderTempPublicKey, uint64_t responderTempPublicKeyLen,
                                const unsigned char* responderId, uint64_t responderIdLen,
                                uint16_t* keyHandle) override;
    uint32_t exportPublicKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                             unsigned char* keyKind, uint32_t* bits, unsigned char* publicKey,
                             uint64_t* publicKeyLen) override;

    // ---- session keys, symmetric ciphers, digests, MACs ----
    uint32_t importSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                              uint8_t wrapType, uint32_t bits, const unsigned char* wrappedKey, uint64_t wrappedKeyLen,
                              uint16_t* keyHandle) override;
    uint32_t importSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                           const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) override;
    uint32_t setSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                        const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) override;
    uint32_t encryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                         uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                         uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen) override;
    uint32_t encrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                     const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t encryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                           const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t encryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                          const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t decryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                         uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                         uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen,
                         const unsigned char* extra2, uint64_t extra2Len) override;
    uint32_t decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                     const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t decryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                           const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t decryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                          const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t digestInit(void* hDev, void* ctx, uint32_t hashId, uint32_t bits, const unsigned char* publicKey,
                        uint64_t publicKeyLen, const unsigned char* id, uint64_t idLen) override;
    uint32_t digest(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                    unsigned char* out, uint64_t* outLen) override;
    uint32_t digestUpdate(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen) override;
    uint32_t digestFinal(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                         unsigned char* out, uint64_t* outLen) override;
    uint32_t macInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle, uint32_t algId,
                     const unsigned char* iv, uint64_t ivLen, uint32_t paddingType, uint32_t feedBitLen) override;
    uint32_t mac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                 const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t macUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                       const unsigned char* data, uint64_t dataLen) override;
    uint32_t macFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                      const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t destroySessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                               uint16_t keyHandle) override;

    // ---- RSA ----
    uint32_t genExtRSAKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) override;
    uint32_t genRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                           unsigned char* publicKey, uint64_t* publicKeyLen) override;
    uint32_t importRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t symmAlgId,
                              const unsigned char* wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                              const unsigned char* encryptedKey, uint32_t encryptedKeyLen) override;
    uint32_t RSASignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags, uint32_t hashId,
                         const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                         uint64_t* signatureLen) override;
    uint32_t RSAVerify(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                       const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                       uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) override;
    uint32_t RSAExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                 uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                 unsigned char* wrapped, uint64_t* wrappedLen, uint16_t* keyHandle) override;
    uint32_t RSAExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                   unsigned char* wrapped, uint64_t* wrappedLen) override;
    uint32_t extRSAPubKeyOperation(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                   uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                   unsigned char* out, uint64_t* outLen) override;
    uint32_t extRSAPriKeyOperation(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const unsigned char* data,
                                   uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;

    // ---- raw command ----
    uint32_t sendCommand(void* hDev, void* ctx, const unsigned char* cmd, uint64_t cmdLen, unsigned char* reply,
                         uint64_t* replyLen) override;

    // ---- HMAC, external operations ----
    uint32_t hmacInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                      uint32_t hashId) override;
    uint32_t hmac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                  const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t hmacUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                        const unsigned char* data, uint64_t dataLen) override;
    uint32_t hmacFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                       const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t extSymmKeyEncrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                               const unsigned char* iv, uint64_t ivLen, uint32_t paddingType, const unsigned char* data,
                               uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t extSymmKeyDecrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                               const unsigned char* iv, uint64_t ivLen, uint32_t paddingType, const unsigned char* data,
                               uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t extHMAC(void* hDev, void* ctx, uint32_t hashId, const unsigned char* key, uint64_t keyLen,
                     const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) override;
    uint32_t genExtECCKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_ECCPUBLICKEYBLOB* publicKey,
                          _COSAPI_SKF_ECCPRIVATEKEYBLOB* privateKey) override;

    // ---- SM9 ----
    uint32_t importSM9MasterPublicKey(void* hDev, void* ctx, uint16_t appId, uint32_t keyUsage, uint32_t hid,
                                      uint8_t flag, const _COSAPI_SKF_SM9KEYBLOB2* signMasterKey,
                                      const _COSAPI_SKF_SM9KEYBLOB1* encMasterKey) override;
    uint32_t exportSM9MasterPublicKey(void* hDev, void* ctx, uint16_t appId, uint8_t flag,
                                      _COSAPI_SKF_SM9KEYBLOB2* signMasterKey,
                                      _COSAPI_SKF_SM9KEYBLOB1* encMasterKey) override;
    uint32_t importSM9UserKey(void* hDev, void* ctx, uint16_t appId, uint8_t signFlag, uint8_t encFlag,
                              const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB* signEncapsulated,
                              const _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB* signEnveloped,
                              const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB* encEncapsulated,
                              const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB* encEnveloped) override;
    uint32_t sm9SignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, const unsigned char* data,
                         uint64_t dataLen, _COSAPI_SKF_SM9SIGNATUREBLOB* signature) override;
    uint32_t sm9Verify(void* hDev, void* ctx, uint16_t appId, uint8_t flag, const _COSAPI_SKF_SM9KEYBLOB2* masterKey,
                       const unsigned char* data, uint64_t dataLen,
                       const _COSAPI_SKF_SM9SIGNATUREBLOB* signature) override;
    uint32_t sm9KeyEncapsulate(void* hDev, void* ctx, uint16_t appId, uint32_t keyLen, uint8_t flag,
                               const _COSAPI_SKF_SM9KEYBLOB1* masterKey, const unsigned char* userId,
                               uint64_t userIdLen, _COSAPI_SKF_SM9KEYPACKAGEBLOB* package,
                               uint16_t* keyHandle) override;
    uint32_t sm9KeyDecapsulate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t keyLen,
                               const _COSAPI_SKF_SM9KEYPACKAGEBLOB* package, uint16_t* keyHandle) override;
    uint32_t freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB** cipher) override;
    uint32_t sm9Encrypt(void* hDev, void* ctx, uint16_t appId, uint32_t encType, uint8_t flag,
                        const _COSAPI_SKF_SM9KEYBLOB1* masterKey, const unsigned char* userId, uint64_t userIdLen,
                        const unsigned char* data, uint64_t dataLen, const unsigned char* extra, uint64_t extraLen,
                        _COSAPI_SKF_SM9CIPHERBLOB** cipher) override;
    uint32_t sm9Decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, const unsigned char* userId,
                        uint64_t userIdLen, const _COSAPI_SKF_SM9CIPHERBLOB* cipher) override;
    uint32_t sm9GenerateAgreementData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                      const unsigned char* userId, uint64_t userIdLen, _COSAPI_SKF_SM9KEYBLOB1* tempKey,
                                      uint32_t* agreementHandle) override;
    uint32_t sm9GenerateAgreementDataAndKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                            const _COSAPI_SKF_SM9KEYBLOB1* sponsorTempKey,
                                            const unsigned char* sponsorId, uint64_t sponsorIdLen,
                                            _COSAPI_SKF_SM9KEYBLOB1* tempKey, uint16_t* keyHandle) override;
    uint32_t sm9GenerateKey(void* hDev, void* ctx, uint16_t appId, uint16_t agreementHandle, uint32_t algId,
                            const _COSAPI_SKF_SM9KEYBLOB1* responderTempKey, uint16_t* keyHandle) override;
    uint32_t genSM9EncMasterKeyPair(void* hDev, void* ctx, uint16_t appId, _COSAPI_SKF_SM9KEYBLOB1* masterKey) override;
    uint32_t extSM9Sign(void* hDev, void* ctx, const _COSAPI_SKF_SM9KEYBLOB2* masterKey, const unsigned char* userKey,
                        const unsigned char* data, uint64_t dataLen) override;
    uint32_t extSM9Decrypt(void* hDev, void* ctx, const unsigned char* userKey, const unsigned char* data,
                           uint64_t dataLen) override;

    // ---- second versions ----
    uint32_t changeDevAuthKey_V2(void* hDev, void* ctx, uint32_t algId, const unsigned char* encryptedKey,
                                 uint64_t encryptedKeyLen, const unsigned char* mac, uint64_t macLen) override;
    uint32_t encryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                            uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                            const unsigned char* extra, uint64_t extraLen) override;
    uint32_t decryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                            uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                            const unsigned char* extra, uint64_t extraLen, const unsigned char* extra2,
                            uint64_t extra2Len) override;
    uint32_t macInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle, uint32_t algId,
                        const unsigned char* iv, uint64_t ivLen, uint32_t paddingType) override;
    uint32_t digestInit_v2(void* hDev, void* ctx, uint32_t hashId, uint32_t bits, const unsigned char* publicKey,
                           uint64_t publicKeyLen, const unsigned char* id, uint64_t idLen) override;
    uint32_t genExtRSAKey_v2(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) override;
    uint32_t extRSAPubKeyOperation_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                      uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                      unsigned char* out, uint64_t* outLen) override;
    uint32_t extRSAPriKeyOperation_v2(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                      const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                      uint64_t* outLen) override;
    uint32_t extECCDecrypt_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                              uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                              unsigned char* out, uint64_t* outLen) override;
    uint32_t extECCSign_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                           uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                           unsigned char* signature, uint64_t* signatureLen) override;
    uint32_t verifyPin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                          uint64_t pinLen) override;
    uint32_t changePin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* oldPin,
                          uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) override;
    uint32_t unlockPin_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin, uint64_t adminPinLen,
                          const unsigned char* newUserPin, uint64_t newUserPinLen) override;
    uint32_t getContainerInfo_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                                 _COSAPI_SKF_ContainerInfo* info) override;
    uint32_t exportPublicKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                                uint32_t* algId, uint32_t* bits, unsigned char* publicKey,
                                uint64_t* publicKeyLen) override;
    uint32_t importSessionKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                 uint32_t wrapAlgId, uint32_t bits, const unsigned char* wrappedKey,
                                 uint64_t wrappedKeyLen, uint16_t* keyHandle) override;
    uint32_t RSASignData_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags, uint32_t hashId,
                            const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                            uint64_t* signatureLen) override;
    uint32_t RSAVerify_v2(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                          const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                          uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) override;
    uint32_t generateAgreementDataWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                             uint32_t algId, const unsigned char* id, uint64_t idLen, uint32_t* bits,
                                             unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen,
                                             uint32_t* publicBits, unsigned char* publicKey, uint64_t* publicKeyLen,
                                             uint32_t* agreementHandle) override;
    uint32_t generateAgreementDataAndKeyWithECC_v2(
        void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
        const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
        const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
        uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits,
        unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen, uint32_t* publicBits, unsigned char* publicKey,
        uint64_t* publicKeyLen, uint16_t* keyHandle) override;
    uint32_t generateKeyWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                   uint32_t agreementHandle, uint32_t responderBits,
                                   const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                   uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                   uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                   uint64_t responderIdLen, uint16_t* keyHandle) override;
    uint32_t getDevInfo_v2(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) override;
    uint32_t importECCKeyPair_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                 uint32_t symmAlgId, uint32_t bits, const unsigned char* encryptedKey,
                                 uint64_t encryptedKeyLen, const unsigned char* publicKey, uint64_t publicKeyLen,
                                 uint32_t wrappedBits, const unsigned char* wrappedKey,
                                 uint64_t wrappedKeyLen) override;

protected:
    // sm4ExtraBlockIds: getAlgBlockLen knows 0x420, 0x440, 0x480 and the
    // five 0xN000400 ids.
    SKFBindingBase(BaseAPIEx* sender, bool sm4ExtraBlockIds);

    // Builds the call's objects (framing record first), runs body on them and
    // releases them; HOST_MEMORY when memory runs out on the way.
    virtual uint32_t withCall(void* hDev, void* ctx, SKFCallBody body) = 0;

    // An operation that talks to the device: the call's objects, the sender
    // and reply-parser checks, then body (argument checks, exchanges).
    template <class Body>
    uint32_t operation(void* hDev, void* ctx, Body&& body) {
        auto run = [&](SKFCall& call) -> uint32_t {
            const uint32_t ret = checkReady();
            if (ret != COSRet::OK) return ret;
            return body(call);
        };
        return withCall(hDev, ctx, SKFCallBody::of(run));
    }

    // One exchange: compose, prepare the reply (only when data is read, or
    // when the reply object already has a buffer), send with the crypt use of
    // op's row, map the status word, check the reply length by rule.
    [[nodiscard]] uint32_t exchange(SKFCall& call, SKFOp op, const SKFApdu& apdu, SKFReplyRule rule,
                                    SKFReply* reply = nullptr);
    // One exchange of a key operation by its row (SKFKeyOp.h): the row's
    // INS, P1, P2 and Le with the call's values in args, the body, the row's
    // reply rule with replyLength.
    [[nodiscard]] uint32_t keyExchange(SKFCall& call, const SKFKeyOpRow& row, const SKFBody& body, SKFKeyArgs args = {},
                                       uint64_t replyLength = 0, SKFReply* reply = nullptr);

    // Two-call rule for an output of need bytes: a null buffer asks for the
    // size (need written, *sizeOnly set, OK); a capacity below need answers
    // BUFFER_TOO_SMALL (need written back with WriteNeeded). A null length
    // pointer is ARGUMENTBAD.
    [[nodiscard]] static uint32_t outputRoom(uint64_t need, const unsigned char* out, uint64_t* outLen,
                                             SKFShortOutput rule, bool* sizeOnly);
    // outputRoom, then the bytes and their length.
    [[nodiscard]] static uint32_t putOutput(const unsigned char* data, uint64_t need, unsigned char* out,
                                            uint64_t* outLen, SKFShortOutput rule);

    // The PIN key: the PIN zero-filled to 16 bytes, its digest, the first 16
    // bytes of the digest. pinLen at most 16.
    [[nodiscard]] static uint32_t derivePinKey(SKFPinDigest digest, const unsigned char* pin, uint64_t pinLen,
                                               SecretArray<kSm4KeyLen>& key);

    // P2 of the device-authentication commands by the algorithm id's key
    // family (bit 0x100, 0x400, 0x200 in this order); ARGUMENTBAD without one.
    [[nodiscard]] static uint32_t devAuthP2(uint32_t algId, uint8_t* p2);

    // A command under secure messaging: CLA 84, INS, P1 0, P2, the body head
    // followed by plain enciphered with encryptCmd (cipherAlg under key, raw
    // or framed) and the command MAC (doCmdMAC with macAlg and key, which
    // fetches the challenge); only the status word is used.
    struct ProtectedCmd {
        SKFOp op;
        uint8_t ins;
        uint8_t p2;
        const unsigned char* head;
        uint64_t headLen;
        uint32_t cipherAlg;
        uint32_t macAlg;
        const unsigned char* key;
        uint64_t keyLen;
        const unsigned char* plain;
        uint64_t plainLen;
        bool raw;
    };
    [[nodiscard]] uint32_t protectedCommand(void* hDev, void* ctx, SKFCall& call, const ProtectedCmd& cmd);

    // The PIN proof of verifyPin and verifyPin_v2: the challenge under the key
    // the digest derives from the PIN, after the application id.
    [[nodiscard]] uint32_t pinProof(void* hDev, void* ctx, SKFCall& call, SKFOp op, SKFPinDigest digest,
                                    uint8_t pinType, uint16_t appId, const unsigned char* pin, uint64_t pinLen);
    // The PIN change (typed: P2 the PIN type, checked) and unlock (P2 0): the
    // new PIN's field under the key the digest derives from the authorising PIN.
    [[nodiscard]] uint32_t pinReplace(void* hDev, void* ctx, SKFCall& call, SKFOp op, SKFPinDigest digest, uint8_t ins,
                                      bool typed, uint8_t pinType, uint16_t appId, const unsigned char* authPin,
                                      uint64_t authPinLen, const unsigned char* newPin, uint64_t newPinLen);
    // getContainerInfo and getContainerInfo_v2 (they differ in op's crypt use).
    [[nodiscard]] uint32_t containerInfo(SKFCall& call, SKFOp op, uint16_t appId, const unsigned char* name,
                                         uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info);

    // A name list under the two-call rule (the length kept when too small);
    // with emptyAsZero an empty list is one zero byte.
    [[nodiscard]] static uint32_t listOutput(const SKFReply& list, bool emptyAsZero, unsigned char* out,
                                             uint64_t* outLen);
    // The application id and a container name; with containerId the reply's
    // first two bytes are the container id.
    [[nodiscard]] uint32_t containerByName(SKFCall& call, SKFOp op, uint8_t ins, uint16_t appId,
                                           const unsigned char* name, uint64_t nameLen, uint16_t* containerId);

    // An SM2 ciphertext reply (with handle non-null, a 2-byte handle after
    // C2) under the two-call rule: bits and the handle are written before the
    // buffer is looked at; a reply cut anywhere writes nothing.
    [[nodiscard]] static uint32_t sm2CipherOutput(const SKFReply& reply, uint32_t* bits, uint16_t* handle,
                                                  unsigned char* out, uint64_t* outLen);
    // An agreement-data reply with a handle field of handleLen bytes: bits
    // (and bits2 with a second key) and the handle field (whole into
    // handle32, its low 16 bits into handle16, where non-null) before the
    // keys under the two-call rule; a null first buffer leaves the second
    // key and its length alone; a cut reply writes nothing.
    [[nodiscard]] static uint32_t agreementOutput(const SKFReply& reply, uint64_t handleLen, uint32_t* bits,
                                                  uint32_t* handle32, uint16_t* handle16, unsigned char* tempKey,
                                                  uint64_t* tempKeyLen, uint32_t* bits2 = nullptr,
                                                  unsigned char* key2 = nullptr, uint64_t* key2Len = nullptr);
    // exportPublicKey of either version (row): the application and container
    // ids, P1 the key selector; the reply holds at least the bit length.
    [[nodiscard]] uint32_t publicKeyExchange(SKFCall& call, const SKFKeyOpRow& row, uint16_t appId,
                                             uint16_t containerId, uint8_t signFlag, SKFReply* reply);
    // The key agreement of either version (row, second): the second versions
    // take only keys of bits/4 bytes and answer the own public key as well
    // (publicBits, publicKey, publicKeyLen; null for the first), the data and
    // key call a 2-byte handle field instead of 4, generateKey a 2-byte handle
    // instead of a 4-byte field whose low 16 bits count.
    [[nodiscard]] uint32_t agreementDataAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint16_t appId,
                                           uint16_t containerId, uint32_t algId, const unsigned char* id,
                                           uint64_t idLen, uint32_t* bits, unsigned char* tempPublicKey,
                                           uint64_t* tempPublicKeyLen, uint32_t* publicBits, unsigned char* publicKey,
                                           uint64_t* publicKeyLen, uint32_t* agreementHandle);
    [[nodiscard]] uint32_t agreementDataAndKeyAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx,
                                                 uint16_t appId, uint16_t containerId, uint32_t algId,
                                                 const SKFBitsKey& sponsor, const SKFBitsKey& sponsorTemp,
                                                 SKFByteRun id, SKFByteRun sponsorId, uint32_t* bits,
                                                 unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen,
                                                 uint32_t* publicBits, unsigned char* publicKey, uint64_t* publicKeyLen,
                                                 uint16_t* keyHandle);
    [[nodiscard]] uint32_t generateKeyAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint16_t appId,
                                         uint16_t containerId, uint32_t agreementHandle, const SKFBitsKey& responder,
                                         const SKFBitsKey& responderTemp, SKFByteRun responderId, uint16_t* keyHandle);
    // extECCDecrypt and extECCSign of either version (row): the second
    // versions take a private key of exactly bits/8 bytes and, to decrypt,
    // a C1 of 2 * (bits/8) bytes instead of bits/4.
    [[nodiscard]] uint32_t extECCDecryptAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint32_t bits,
                                           const unsigned char* privateKey, uint64_t privateKeyLen,
                                           const unsigned char* cipher, uint64_t cipherLen, unsigned char* out,
                                           uint64_t* outLen);
    [[nodiscard]] uint32_t extECCSignAs(const SKFKeyOpRow& row, bool second, void* hDev, void* ctx, uint32_t bits,
                                        const unsigned char* privateKey, uint64_t privateKeyLen,
                                        const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                                        uint64_t* signatureLen);
    // Application id, container id and session key handle, then the data
    // when it is given.
    static void putKeyIds(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                          const unsigned char* data, uint64_t dataLen);
    // An Init body: ARGUMENTBAD (nothing written) for a string with a length
    // but no bytes, else the writer's status (DATA_LEN_ERROR for a string
    // longer than its 2-byte length can state).
    [[nodiscard]] static uint32_t putCipherInit(SKFBodyWriter& w, const SKFCipherInit& init);
    // One Init command of row on init's body; its status word.
    [[nodiscard]] uint32_t sendCipherInit(SKFCall& call, const SKFKeyOpRow& row, const SKFCipherInit& init);
    // A session-key import body: ARGUMENTBAD (nothing written) when the
    // wrapped key is shorter than its layout needs, else the writer's status.
    [[nodiscard]] static uint32_t putSessionKey(SKFBodyWriter& w, uint16_t appId, uint16_t containerId, uint32_t algId,
                                                SKFWrapLayout layout, uint32_t bits, const unsigned char* wrappedKey,
                                                uint64_t wrappedKeyLen);
    // digestInit and digestInit_v2: the hash check, P2 (SHA-1 only with
    // allowSha1), the body when both the public key and the identity are given.
    [[nodiscard]] uint32_t startDigest(SKFCall& call, const SKFKeyOpRow& row, bool allowSha1, uint32_t hashId,
                                       uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                       const unsigned char* id, uint64_t idLen);
    // The session key handle in the reply's first two bytes, high byte first;
    // a shorter reply is RECEIVE_DATA_INVALID and the handle is not written.
    [[nodiscard]] static uint32_t readKeyHandle(const SKFReply& reply, uint16_t* keyHandle);
    // One exchange of row whose whole reply is the output by the two-call rule
    // (length kept when too small).
    [[nodiscard]] uint32_t keyOutput(SKFCall& call, const SKFKeyOpRow& row, const SKFBody& body, SKFKeyArgs args,
                                     uint64_t replyLength, unsigned char* out, uint64_t* outLen);
    // A step on a held session key as one operation (encrypt, decrypt, MAC,
    // HMAC, their Update and Final, destroySessionKey): the three ids and the
    // data through row. A row with reply data has it as the output by keyOutput
    // (a null outLen is ARGUMENTBAD), a row with the call's Le takes the digest
    // length hmacInit stored; null data is ARGUMENTBAD when it is Required.
    [[nodiscard]] uint32_t keyedStep(void* hDev, void* ctx, const SKFKeyOpRow& row, SKFStepData need, uint16_t appId,
                                     uint16_t containerId, uint16_t keyHandle, const unsigned char* data,
                                     uint64_t dataLen, unsigned char* out = nullptr, uint64_t* outLen = nullptr);

    // importSymmKey and setSymmKey: the ids, the algorithm, the key (behind
    // its 2-byte length with lengthField) in a key-bearing body; the handle.
    [[nodiscard]] uint32_t installSymmKey(SKFCall& call, const SKFKeyOpRow& row, bool lengthField, uint16_t appId,
                                          uint16_t containerId, uint32_t algId, const unsigned char* key,
                                          uint64_t keyLen, uint16_t* keyHandle);
    // extSymmKeyEncrypt and extSymmKeyDecrypt: one body, the row's INS.
    [[nodiscard]] uint32_t extSymmKeyCipher(SKFCall& call, const SKFKeyOpRow& row, uint32_t algId,
                                            const unsigned char* key, uint64_t keyLen, const unsigned char* iv,
                                            uint64_t ivLen, uint32_t paddingType, const unsigned char* data,
                                            uint64_t dataLen, unsigned char* out, uint64_t* outLen);

    // The RSA operations of both versions: one body and reply handling each,
    // the version's row (INS, Le); sha1 accepts hash id 2.
    [[nodiscard]] uint32_t rsaGenExtKey(SKFCall& call, const SKFKeyOpRow& row, uint16_t bits,
                                        _COSAPI_SKF_RSAPRIVATEKEYBLOB* key);
    [[nodiscard]] uint32_t rsaPubKeyOperation(SKFCall& call, const SKFKeyOpRow& row, uint32_t bits,
                                              const unsigned char* publicKey, uint64_t publicKeyLen,
                                              const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                              uint64_t* outLen);
    [[nodiscard]] uint32_t rsaPriKeyOperation(SKFCall& call, const SKFKeyOpRow& row,
                                              const _COSAPI_SKF_RSAPRIVATEKEYBLOB* key, const unsigned char* data,
                                              uint64_t dataLen, unsigned char* out, uint64_t* outLen);
    [[nodiscard]] uint32_t rsaSign(SKFCall& call, const SKFKeyOpRow& row, bool sha1, uint16_t appId,
                                   uint16_t containerId, uint8_t flags, uint32_t hashId, const unsigned char* data,
                                   uint64_t dataLen, unsigned char* signature, uint64_t* signatureLen);
    [[nodiscard]] uint32_t rsaVerify(SKFCall& call, const SKFKeyOpRow& row, bool sha1, uint8_t flags, uint32_t hashId,
                                     uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                     const unsigned char* data, uint64_t dataLen, const unsigned char* signature,
                                     uint64_t signatureLen);

    // Set by hmacInit, read by hmac and hmacFinal.
    std::atomic<uint64_t> m_hmacDigestLen{0};

private:
    const bool m_sm4ExtraBlockIds;
};
