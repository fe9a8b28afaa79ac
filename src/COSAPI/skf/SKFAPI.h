// Smart-key (SKF) interface. A connection holds one object of it or none and
// deletes it through the virtual destructor. Every operation answers a COS
// return code; all but the check and length helpers and freeSM9CipherBlob
// take the device handle and the caller's device context (a
// _cosDeviceContext, or null) first. Byte strings come with their length;
// an output buffer comes with a pointer to its length (capacity in, length
// used out).
#pragma once

#include <cstdint>

#include "COSAPI/skf/SKFRecords.h"

// A pure interface: only a derived class that overrides every pure virtual here can be
// instantiated, and adding one obliges every implementation to add it too. Ids of applications,
// containers and session keys are uint16_t throughout.
class SKFAPI {
public:
    // Declared because the deleted copy constructor suppresses the implicit default one; without
    // it derived classes could not construct their base.
    SKFAPI() = default;
    // With copying deleted and no move declared, an SKFAPI can be neither copied nor moved, so
    // implementations are reached through pointers or references.
    SKFAPI(const SKFAPI&) = delete;
    SKFAPI& operator=(const SKFAPI&) = delete;

    // ---- check and length helpers, secure messaging ----
    virtual uint32_t checkSignType(uint8_t signType) = 0;
    // These validate a single value and answer a code; they take no device and have no output.
    virtual uint32_t checkPinType(uint8_t pinType) = 0;
    virtual uint32_t checkPaddingType(uint8_t paddingType) = 0;
    // The only output in the interface passed by non-const reference, so callers must pass an
    // lvalue that the callee may overwrite.
    virtual uint32_t checkHashAlg(uint32_t hashId, uint64_t& digestLen) = 0;
    // These report through a pointer and, like the checks, take no device handle.
    virtual uint32_t getAlgBlockLen(uint32_t algId, uint64_t* blockLen) = 0;
    virtual uint32_t getAlgKeyLen(uint32_t algId, uint64_t* keyLen) = 0;
    // Unlike the check and length helpers, this takes the device handle and context. Key, IV and
    // data each come with their own length, and raw is a plain bool chosen by the caller.
    virtual uint32_t encryptCmd(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                const unsigned char* iv, uint64_t ivLen, const unsigned char* data, uint64_t dataLen,
                                unsigned char* out, uint64_t* outLen, bool raw) = 0;
    // Shares encryptCmd's algId, key and device parameters but takes no IV; the command bytes come
    // whole with cmdLen.
    virtual uint32_t doCmdMAC(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                              const unsigned char* cmd, uint64_t cmdLen, unsigned char* mac, uint64_t* macLen) = 0;

    // Virtual so that deleting through an SKFAPI pointer runs the implementation's destructor.
    virtual ~SKFAPI();

    // ---- device and PINs ----
    virtual uint32_t setLabel(void* hDev, void* ctx, const unsigned char* label, uint64_t labelLen) = 0;
    // Writes a whole _COSAPI_SKF_DevInfo record, whose layout SKFRecords.h fixes, rather than a
    // buffer with a length.
    virtual uint32_t getDevInfo(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) = 0;
    virtual uint32_t devAuth(void* hDev, void* ctx, uint32_t algId, const unsigned char* data, uint64_t dataLen) = 0;
    // Takes the current key and the new key, each with its length, under one algId;
    // changeDevAuthKey_Plain takes one key and no algId.
    virtual uint32_t changeDevAuthKey(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                      const unsigned char* newKey, uint64_t newKeyLen) = 0;
    virtual uint32_t changeDevAuthKey_Plain(void* hDev, void* ctx, const unsigned char* key, uint64_t keyLen) = 0;
    // length is passed by value, not by pointer, so out must hold length bytes and no count is
    // written back.
    virtual uint32_t genRandom(void* hDev, void* ctx, unsigned char* out, uint64_t length) = 0;
    // appId is the same 16-bit type that closeApplication and the file and container methods take.
    virtual uint32_t verifyPin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                               uint64_t pinLen) = 0;
    // The old and new PINs are separate byte strings, each with its own length.
    virtual uint32_t changePin(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* oldPin,
                               uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) = 0;
    // Takes no pinType; the admin PIN and the new user PIN are both passed, each with a length.
    virtual uint32_t unlockPin(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin,
                               uint64_t adminPinLen, const unsigned char* newUserPin, uint64_t newUserPinLen) = 0;
    // Writes a _COSAPI_SKF_PinInfo record for the pinType and appId given.
    virtual uint32_t getPinInfo(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) = 0;
    // Takes only appId, so it acts on one application per call.
    virtual uint32_t clearSecureState(void* hDev, void* ctx, uint16_t appId) = 0;

    // ---- applications and files ----
    virtual uint32_t createApplication(void* hDev, void* ctx, const Struct_cosAPPLICATIONINFO* info) = 0;
    // All names arrive in one buffer, the same shape enumFiles and enumContainer use.
    virtual uint32_t enumApplication(void* hDev, void* ctx, unsigned char* names, uint64_t* namesLen) = 0;
    virtual uint32_t deleteApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen) = 0;
    // Applications are named by bytes and length when opened or deleted, but closeApplication and
    // later calls take a uint16_t appId.
    virtual uint32_t openApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen,
                                     _COSAPI_SKF_AppOpenInfo* info) = 0;
    virtual uint32_t closeApplication(void* hDev, void* ctx, uint16_t appId) = 0;
    // File attributes come in one _COSAPI_SKF_FileAttr record, while deleteFile, getFileInfo,
    // readFile and writeFile name the file by bytes and length.
    virtual uint32_t createFile(void* hDev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) = 0;
    virtual uint32_t deleteFile(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen) = 0;
    virtual uint32_t enumFiles(void* hDev, void* ctx, uint16_t appId, unsigned char* names, uint64_t* namesLen) = 0;
    virtual uint32_t getFileInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                                 _COSAPI_SKF_FileInfo* info) = 0;
    // offset and size describe the range asked for, while *outLen separately gives the capacity of
    // out.
    virtual uint32_t readFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size,
                              const unsigned char* name, uint64_t nameLen, unsigned char* out, uint64_t* outLen) = 0;
    // Has no size parameter; dataLen is the only count, taken from offset.
    virtual uint32_t writeFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, const unsigned char* name,
                               uint64_t nameLen, const unsigned char* data, uint64_t dataLen) = 0;

    // ---- containers and certificates ----
    virtual uint32_t createContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                                     uint16_t* containerId) = 0;
    // Like createContainer, writes a uint16_t id through containerId, the type every later
    // containerId parameter has.
    virtual uint32_t openContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                                   uint16_t* containerId) = 0;
    // Closes by id, whereas deleteContainer and getContainerInfo name the container by bytes and
    // length.
    virtual uint32_t closeContainer(void* hDev, void* ctx, uint16_t appId, uint16_t containerId) = 0;
    virtual uint32_t enumContainer(void* hDev, void* ctx, uint16_t appId, unsigned char* names, uint64_t* namesLen) = 0;
    virtual uint32_t deleteContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                     uint64_t nameLen) = 0;
    virtual uint32_t getContainerInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                      uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) = 0;
    // certType is a uint8_t in both the import and the export.
    virtual uint32_t importCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t certType,
                                       const unsigned char* cert, uint64_t certLen) = 0;
    virtual uint32_t exportCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t certType,
                                       unsigned char* cert, uint64_t* certLen) = 0;

    // ---- ECC ----
    virtual uint32_t genECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t bits,
                                   unsigned char* publicKey, uint64_t* publicKeyLen) = 0;
    // After symmAlgId and bits come wrappedKey, then publicKey with its own publicBits, then
    // encryptedKey. importECCKeyPair_v2 takes the same kinds of values in another order.
    virtual uint32_t importECCKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                      uint32_t symmAlgId, uint32_t bits, const unsigned char* wrappedKey,
                                      uint64_t wrappedKeyLen, uint32_t publicBits, const unsigned char* publicKey,
                                      uint64_t publicKeyLen, const unsigned char* encryptedKey,
                                      uint64_t encryptedKeyLen) = 0;
    // Writes a bit count through bits as well as the signature bytes; signType is a uint8_t like
    // the value checkSignType takes.
    virtual uint32_t eccSignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signType,
                                 const unsigned char* userId, uint64_t userIdLen, const unsigned char* data,
                                 uint64_t dataLen, uint32_t* bits, unsigned char* signature,
                                 uint64_t* signatureLen) = 0;
    // Takes no appId or containerId; the public key, data and signature all come from the caller.
    virtual uint32_t eccVerify(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                               uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                               const unsigned char* signature, uint64_t signatureLen) = 0;
    // Writes the wrapped key, its bit count and a keyHandle; trailing is a plain uint32_t input.
    virtual uint32_t eccExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                         const unsigned char* publicKey, uint64_t publicKeyLen, uint32_t trailing,
                                         uint32_t* bits, unsigned char* wrapped, uint64_t* wrappedLen,
                                         uint16_t* keyHandle) = 0;
    // The Ex form takes keyHandle as an input instead of writing one, and has no trailing
    // parameter.
    virtual uint32_t eccExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle, uint32_t algId, const unsigned char* publicKey,
                                           uint64_t publicKeyLen, uint32_t* bits, unsigned char* wrapped,
                                           uint64_t* wrappedLen) = 0;
    // Takes the public key from the caller, not a container, and writes the cipher's bit count
    // through outBits beside the cipher bytes.
    virtual uint32_t extECCEncrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                   uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                   uint32_t* outBits, unsigned char* cipher, uint64_t* cipherLen) = 0;
    // The private key is caller bytes with a length, so no container is involved; extECCSign below
    // does the same.
    virtual uint32_t extECCDecrypt(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                   uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                                   unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t extECCSign(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                                unsigned char* signature, uint64_t* signatureLen) = 0;
    // Writes a temporary public key with its bit count and a uint32_t agreementHandle, the type
    // generateKeyWithECC takes as input.
    virtual uint32_t generateAgreementDataWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                  uint32_t algId, const unsigned char* id, uint64_t idLen,
                                                  uint32_t* bits, unsigned char* tempPublicKey,
                                                  uint64_t* tempPublicKeyLen, uint32_t* agreementHandle) = 0;
    // Takes the sponsor's public key and temporary public key, each with a bit count, plus two
    // ids; writes a temporary public key and a keyHandle.
    virtual uint32_t generateAgreementDataAndKeyWithECC(
        void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
        const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
        const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
        uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits,
        unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen, uint16_t* keyHandle) = 0;
    // Takes the responder's public key, temporary public key and id, each with its length,
    // together with the agreementHandle, and writes a keyHandle.
    virtual uint32_t generateKeyWithECC(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                        uint32_t agreementHandle, uint32_t responderBits,
                                        const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                        uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                        uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                        uint64_t responderIdLen, uint16_t* keyHandle) = 0;
    // keyKind is written as one unsigned char; exportPublicKey_v2 writes a uint32_t algId in that
    // place.
    virtual uint32_t exportPublicKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                                     unsigned char* keyKind, uint32_t* bits, unsigned char* publicKey,
                                     uint64_t* publicKeyLen) = 0;

    // ---- session keys, symmetric ciphers, digests, MACs ----
    virtual uint32_t importSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                      uint8_t wrapType, uint32_t bits, const unsigned char* wrappedKey,
                                      uint64_t wrappedKeyLen, uint16_t* keyHandle) = 0;
    // importSymmKey and setSymmKey have identical signatures, so they are told apart only by name;
    // both write a keyHandle.
    virtual uint32_t importSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                   const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) = 0;
    virtual uint32_t setSymmKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                const unsigned char* key, uint64_t keyLen, uint16_t* keyHandle) = 0;
    // Carries feedBitLen and one extra byte string; encryptInit_v2 has the same parameters without
    // feedBitLen.
    virtual uint32_t encryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                 uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen) = 0;
    // encrypt, encryptUpdate and encryptFinal share one signature, each taking input data and an
    // output buffer under the appId, containerId and keyHandle triple.
    virtual uint32_t encrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                             const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t encryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                   uint64_t* outLen) = 0;
    virtual uint32_t encryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                  const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                  uint64_t* outLen) = 0;
    // Has two extra byte strings where encryptInit has one; decryptInit_v2 keeps both and drops
    // feedBitLen.
    virtual uint32_t decryptInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                 uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                 uint32_t feedBitLen, const unsigned char* extra, uint64_t extraLen,
                                 const unsigned char* extra2, uint64_t extra2Len) = 0;
    // decrypt, decryptUpdate and decryptFinal mirror the signatures of the encrypt trio.
    virtual uint32_t decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                             const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t decryptUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                   const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                   uint64_t* outLen) = 0;
    virtual uint32_t decryptFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                  const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                  uint64_t* outLen) = 0;
    // Takes bits, a public key and an id besides hashId; digestInit_v2 has the identical parameter
    // list.
    virtual uint32_t digestInit(void* hDev, void* ctx, uint32_t hashId, uint32_t bits, const unsigned char* publicKey,
                                uint64_t publicKeyLen, const unsigned char* id, uint64_t idLen) = 0;
    // digest and digestFinal both take hashId again along with data and an output buffer.
    virtual uint32_t digest(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                            unsigned char* out, uint64_t* outLen) = 0;
    // Takes data only, with no hashId, key handle or output.
    virtual uint32_t digestUpdate(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen) = 0;
    virtual uint32_t digestFinal(void* hDev, void* ctx, uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                 unsigned char* out, uint64_t* outLen) = 0;
    // Like encryptInit but without extra data; macInit_v2 also drops feedBitLen.
    virtual uint32_t macInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                             uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                             uint32_t feedBitLen) = 0;
    // mac and macFinal write output, while macUpdate takes data only.
    virtual uint32_t mac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                         const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t macUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                               const unsigned char* data, uint64_t dataLen) = 0;
    virtual uint32_t macFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                              const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    // Takes the handle with appId and containerId, the same triple every call using keyHandle
    // passes.
    virtual uint32_t destroySessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                       uint16_t keyHandle) = 0;

    // ---- RSA ----
    virtual uint32_t genExtRSAKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) = 0;
    // bits is uint16_t in the RSA generators, where the ECC calls use uint32_t.
    virtual uint32_t genRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t bits,
                                   unsigned char* publicKey, uint64_t* publicKeyLen) = 0;
    // Lengths here are uint32_t, not uint64_t, so callers converting from uint64_t must keep them
    // below 2^32.
    virtual uint32_t importRSAKeyPair(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t symmAlgId,
                                      const unsigned char* wrappedKey, uint32_t wrappedKeyLen, uint32_t bits,
                                      const unsigned char* encryptedKey, uint32_t encryptedKeyLen) = 0;
    // Takes flags and hashId, as RSAVerify does.
    virtual uint32_t RSASignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags,
                                 uint32_t hashId, const unsigned char* data, uint64_t dataLen, unsigned char* signature,
                                 uint64_t* signatureLen) = 0;
    virtual uint32_t RSAVerify(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                               const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                               uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) = 0;
    // Writes a keyHandle with the wrapped key; RSAExportSessionKeyEx takes keyHandle as input
    // instead.
    virtual uint32_t RSAExportSessionKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                         uint32_t bits, const unsigned char* publicKey, uint64_t publicKeyLen,
                                         unsigned char* wrapped, uint64_t* wrappedLen, uint16_t* keyHandle) = 0;
    virtual uint32_t RSAExportSessionKeyEx(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint16_t keyHandle, uint32_t bits, const unsigned char* publicKey,
                                           uint64_t publicKeyLen, unsigned char* wrapped, uint64_t* wrappedLen) = 0;
    // The public key is caller bytes with its bit count; no container is involved.
    virtual uint32_t extRSAPubKeyOperation(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                           uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                           unsigned char* out, uint64_t* outLen) = 0;
    // The private-key blob goes through a non-const pointer, the same type genExtRSAKey writes.
    virtual uint32_t extRSAPriKeyOperation(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                           const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                           uint64_t* outLen) = 0;

    // ---- raw command ----
    virtual uint32_t sendCommand(void* hDev, void* ctx, const unsigned char* cmd, uint64_t cmdLen, unsigned char* reply,
                                 uint64_t* replyLen) = 0;

    // ---- HMAC, external operations ----
    virtual uint32_t hmacInit(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                              uint32_t hashId) = 0;
    // hmac and hmacFinal write output and hmacUpdate takes data only. Unlike macInit, hmacInit
    // takes a hashId and no IV or padding.
    virtual uint32_t hmac(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                          const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t hmacUpdate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                const unsigned char* data, uint64_t dataLen) = 0;
    virtual uint32_t hmacFinal(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                               const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    // extSymmKeyEncrypt and extSymmKeyDecrypt share one signature; the key is caller bytes, so no
    // container or handle is involved.
    virtual uint32_t extSymmKeyEncrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                       const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) = 0;
    virtual uint32_t extSymmKeyDecrypt(void* hDev, void* ctx, uint32_t algId, const unsigned char* key, uint64_t keyLen,
                                       const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                       const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                       uint64_t* outLen) = 0;
    // The HMAC key is caller bytes, and hashId is a uint32_t like the value checkHashAlg takes.
    virtual uint32_t extHMAC(void* hDev, void* ctx, uint32_t hashId, const unsigned char* key, uint64_t keyLen,
                             const unsigned char* data, uint64_t dataLen, unsigned char* out, uint64_t* outLen) = 0;
    // Writes the public and the private half as separate blobs; bits is uint16_t like the RSA
    // generators.
    virtual uint32_t genExtECCKey(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_ECCPUBLICKEYBLOB* publicKey,
                                  _COSAPI_SKF_ECCPRIVATEKEYBLOB* privateKey) = 0;

    // ---- SM9 ----
    virtual uint32_t importSM9MasterPublicKey(void* hDev, void* ctx, uint16_t appId, uint32_t keyUsage, uint32_t hid,
                                              uint8_t flag, const _COSAPI_SKF_SM9KEYBLOB2* signMasterKey,
                                              const _COSAPI_SKF_SM9KEYBLOB1* encMasterKey) = 0;
    // Uses the same two blob types as importSM9MasterPublicKey, KEYBLOB2 for the sign master key
    // and KEYBLOB1 for the encryption one, but written here instead of read.
    virtual uint32_t exportSM9MasterPublicKey(void* hDev, void* ctx, uint16_t appId, uint8_t flag,
                                              _COSAPI_SKF_SM9KEYBLOB2* signMasterKey,
                                              _COSAPI_SKF_SM9KEYBLOB1* encMasterKey) = 0;
    // Four record pointers, two for the sign key and two for the encryption key, with signFlag and
    // encFlag beside them.
    virtual uint32_t importSM9UserKey(void* hDev, void* ctx, uint16_t appId, uint8_t signFlag, uint8_t encFlag,
                                      const _COSAPI_SKF_SM9SIGNENCAPSULATEDKEYBLOB* signEncapsulated,
                                      const _COSAPI_SKF_SM9SIGNENVELOPEDKEYBLOB* signEnveloped,
                                      const _COSAPI_SKF_SM9ENCENCAPSULATEDKEYBLOB* encEncapsulated,
                                      const _COSAPI_SKF_SM9ENCENVELOPEDKEYBLOB* encEnveloped) = 0;
    // Writes one _COSAPI_SKF_SM9SIGNATUREBLOB, the type sm9Verify reads.
    virtual uint32_t sm9SignData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, const unsigned char* data,
                                 uint64_t dataLen, _COSAPI_SKF_SM9SIGNATUREBLOB* signature) = 0;
    // Takes a KEYBLOB2 master key, the type used for the sign master key, and no containerId.
    virtual uint32_t sm9Verify(void* hDev, void* ctx, uint16_t appId, uint8_t flag,
                               const _COSAPI_SKF_SM9KEYBLOB2* masterKey, const unsigned char* data, uint64_t dataLen,
                               const _COSAPI_SKF_SM9SIGNATUREBLOB* signature) = 0;
    // Takes a KEYBLOB1 master key and a user id and writes a key package and a keyHandle;
    // sm9KeyDecapsulate takes that package type within a container.
    virtual uint32_t sm9KeyEncapsulate(void* hDev, void* ctx, uint16_t appId, uint32_t keyLen, uint8_t flag,
                                       const _COSAPI_SKF_SM9KEYBLOB1* masterKey, const unsigned char* userId,
                                       uint64_t userIdLen, _COSAPI_SKF_SM9KEYPACKAGEBLOB* package,
                                       uint16_t* keyHandle) = 0;
    virtual uint32_t sm9KeyDecapsulate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t keyLen,
                                       const _COSAPI_SKF_SM9KEYPACKAGEBLOB* package, uint16_t* keyHandle) = 0;
    // Takes a pointer to a blob pointer, the same type sm9Encrypt writes through cipher.
    virtual uint32_t freeSM9CipherBlob(_COSAPI_SKF_SM9CIPHERBLOB** cipher) = 0;
    // Writes its result as a _COSAPI_SKF_SM9CIPHERBLOB pointer rather than into a buffer with a
    // length; sm9Decrypt reads that blob type through a const pointer.
    virtual uint32_t sm9Encrypt(void* hDev, void* ctx, uint16_t appId, uint32_t encType, uint8_t flag,
                                const _COSAPI_SKF_SM9KEYBLOB1* masterKey, const unsigned char* userId,
                                uint64_t userIdLen, const unsigned char* data, uint64_t dataLen,
                                const unsigned char* extra, uint64_t extraLen, _COSAPI_SKF_SM9CIPHERBLOB** cipher) = 0;
    virtual uint32_t sm9Decrypt(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                const unsigned char* userId, uint64_t userIdLen,
                                const _COSAPI_SKF_SM9CIPHERBLOB* cipher) = 0;
    // Writes a KEYBLOB1 temporary key and a uint32_t agreementHandle.
    virtual uint32_t sm9GenerateAgreementData(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                              uint32_t algId, const unsigned char* userId, uint64_t userIdLen,
                                              _COSAPI_SKF_SM9KEYBLOB1* tempKey, uint32_t* agreementHandle) = 0;
    // Takes the sponsor's KEYBLOB1 temporary key and id, and writes a KEYBLOB1 and a keyHandle.
    virtual uint32_t sm9GenerateAgreementDataAndKey(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                    uint32_t algId, const _COSAPI_SKF_SM9KEYBLOB1* sponsorTempKey,
                                                    const unsigned char* sponsorId, uint64_t sponsorIdLen,
                                                    _COSAPI_SKF_SM9KEYBLOB1* tempKey, uint16_t* keyHandle) = 0;
    // agreementHandle is 16 bits wide here, while sm9GenerateAgreementData writes a 32-bit one.
    virtual uint32_t sm9GenerateKey(void* hDev, void* ctx, uint16_t appId, uint16_t agreementHandle, uint32_t algId,
                                    const _COSAPI_SKF_SM9KEYBLOB1* responderTempKey, uint16_t* keyHandle) = 0;
    // Writes the generated key as a KEYBLOB1 under appId.
    virtual uint32_t genSM9EncMasterKeyPair(void* hDev, void* ctx, uint16_t appId,
                                            _COSAPI_SKF_SM9KEYBLOB1* masterKey) = 0;
    virtual uint32_t extSM9Sign(void* hDev, void* ctx, const _COSAPI_SKF_SM9KEYBLOB2* masterKey,
                                const unsigned char* userKey, const unsigned char* data, uint64_t dataLen) = 0;
    virtual uint32_t extSM9Decrypt(void* hDev, void* ctx, const unsigned char* userKey, const unsigned char* data,
                                   uint64_t dataLen) = 0;

    // ---- second versions ----
    virtual uint32_t changeDevAuthKey_V2(void* hDev, void* ctx, uint32_t algId, const unsigned char* encryptedKey,
                                         uint64_t encryptedKeyLen, const unsigned char* mac, uint64_t macLen) = 0;
    // encryptInit without feedBitLen; the remaining parameters keep their order.
    virtual uint32_t encryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                    uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                    const unsigned char* extra, uint64_t extraLen) = 0;
    // decryptInit without feedBitLen, keeping both extra byte strings.
    virtual uint32_t decryptInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                    uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType,
                                    const unsigned char* extra, uint64_t extraLen, const unsigned char* extra2,
                                    uint64_t extra2Len) = 0;
    // macInit without feedBitLen.
    virtual uint32_t macInit_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint16_t keyHandle,
                                uint32_t algId, const unsigned char* iv, uint64_t ivLen, uint32_t paddingType) = 0;
    // Same parameter list as digestInit, so the two differ only by name.
    virtual uint32_t digestInit_v2(void* hDev, void* ctx, uint32_t hashId, uint32_t bits,
                                   const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* id,
                                   uint64_t idLen) = 0;
    // This and the two external RSA _v2 calls below keep the signatures of their first versions.
    virtual uint32_t genExtRSAKey_v2(void* hDev, void* ctx, uint16_t bits, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key) = 0;
    virtual uint32_t extRSAPubKeyOperation_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* publicKey,
                                              uint64_t publicKeyLen, const unsigned char* data, uint64_t dataLen,
                                              unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t extRSAPriKeyOperation_v2(void* hDev, void* ctx, _COSAPI_SKF_RSAPRIVATEKEYBLOB* key,
                                              const unsigned char* data, uint64_t dataLen, unsigned char* out,
                                              uint64_t* outLen) = 0;
    // Same signature as extECCDecrypt; extECCSign_v2 likewise matches extECCSign.
    virtual uint32_t extECCDecrypt_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                      uint64_t privateKeyLen, const unsigned char* cipher, uint64_t cipherLen,
                                      unsigned char* out, uint64_t* outLen) = 0;
    virtual uint32_t extECCSign_v2(void* hDev, void* ctx, uint32_t bits, const unsigned char* privateKey,
                                   uint64_t privateKeyLen, const unsigned char* data, uint64_t dataLen,
                                   unsigned char* signature, uint64_t* signatureLen) = 0;
    // The PIN _v2 calls keep the signatures of verifyPin, changePin and unlockPin.
    virtual uint32_t verifyPin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* pin,
                                  uint64_t pinLen) = 0;
    virtual uint32_t changePin_v2(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, const unsigned char* oldPin,
                                  uint64_t oldPinLen, const unsigned char* newPin, uint64_t newPinLen) = 0;
    virtual uint32_t unlockPin_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* adminPin,
                                  uint64_t adminPinLen, const unsigned char* newUserPin, uint64_t newUserPinLen) = 0;
    // Same signature as getContainerInfo.
    virtual uint32_t getContainerInfo_v2(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                         uint64_t nameLen, _COSAPI_SKF_ContainerInfo* info) = 0;
    // Writes a uint32_t algId where exportPublicKey writes an unsigned char keyKind.
    virtual uint32_t exportPublicKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t signFlag,
                                        uint32_t* algId, uint32_t* bits, unsigned char* publicKey,
                                        uint64_t* publicKeyLen) = 0;
    // wrapAlgId is uint32_t where importSessionKey has a uint8_t wrapType.
    virtual uint32_t importSessionKey_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId,
                                         uint32_t wrapAlgId, uint32_t bits, const unsigned char* wrappedKey,
                                         uint64_t wrappedKeyLen, uint16_t* keyHandle) = 0;
    // RSASignData_v2 and RSAVerify_v2 keep the signatures of their first versions.
    virtual uint32_t RSASignData_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint8_t flags,
                                    uint32_t hashId, const unsigned char* data, uint64_t dataLen,
                                    unsigned char* signature, uint64_t* signatureLen) = 0;
    virtual uint32_t RSAVerify_v2(void* hDev, void* ctx, uint8_t flags, uint32_t hashId, uint32_t bits,
                                  const unsigned char* publicKey, uint64_t publicKeyLen, const unsigned char* data,
                                  uint64_t dataLen, const unsigned char* signature, uint64_t signatureLen) = 0;
    // Adds a second public-key output, publicBits with publicKey and its length, ahead of
    // agreementHandle.
    virtual uint32_t generateAgreementDataWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                                     uint32_t algId, const unsigned char* id, uint64_t idLen,
                                                     uint32_t* bits, unsigned char* tempPublicKey,
                                                     uint64_t* tempPublicKeyLen, uint32_t* publicBits,
                                                     unsigned char* publicKey, uint64_t* publicKeyLen,
                                                     uint32_t* agreementHandle) = 0;
    // Like its first version, with publicBits, publicKey and publicKeyLen written before
    // keyHandle.
    virtual uint32_t generateAgreementDataAndKeyWithECC_v2(
        void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t algId, uint32_t sponsorBits,
        const unsigned char* sponsorPublicKey, uint64_t sponsorPublicKeyLen, uint32_t sponsorTempBits,
        const unsigned char* sponsorTempPublicKey, uint64_t sponsorTempPublicKeyLen, const unsigned char* id,
        uint64_t idLen, const unsigned char* sponsorId, uint64_t sponsorIdLen, uint32_t* bits,
        unsigned char* tempPublicKey, uint64_t* tempPublicKeyLen, uint32_t* publicBits, unsigned char* publicKey,
        uint64_t* publicKeyLen, uint16_t* keyHandle) = 0;
    // Same signature as generateKeyWithECC.
    virtual uint32_t generateKeyWithECC_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint32_t agreementHandle, uint32_t responderBits,
                                           const unsigned char* responderPublicKey, uint64_t responderPublicKeyLen,
                                           uint32_t responderTempBits, const unsigned char* responderTempPublicKey,
                                           uint64_t responderTempPublicKeyLen, const unsigned char* responderId,
                                           uint64_t responderIdLen, uint16_t* keyHandle) = 0;
    // Same signature as getDevInfo.
    virtual uint32_t getDevInfo_v2(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) = 0;
    // Order is encryptedKey, publicKey, then wrappedBits with wrappedKey. The bit count now
    // belongs to the wrapped key, not the public one, so arguments moved from importECCKeyPair
    // must be reordered, not just renamed.
    virtual uint32_t importECCKeyPair_v2(void* hDev, void* ctx, uint16_t appId, uint16_t containerId, uint32_t version,
                                         uint32_t symmAlgId, uint32_t bits, const unsigned char* encryptedKey,
                                         uint64_t encryptedKeyLen, const unsigned char* publicKey,
                                         uint64_t publicKeyLen, uint32_t wrappedBits, const unsigned char* wrappedKey,
                                         uint64_t wrappedKeyLen) = 0;
};
