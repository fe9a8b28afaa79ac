// Key store of the TF-card key: class-0x80 APDUs through the CCore sender
// (CCoreTFExchange.h). Encryption, decryption and certificate writes send a
// set-up command and then the data in chunks of at most 4,000 bytes (P1 1
// while more follow, 2 on the last); certificate reads fetch the length, then
// the chunks. Lengths travel in 16 bits: longer data is refused. Imported
// keys are cleared from every buffer that held them.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/secondary/KVRWAPI.h"

struct CCoreTFCommand;

class KVRWAPI_CCoreTF : public FamilyAPI<KVRWAPI, BaseAPIEx_CCore, RecvParser_SKF> {
public:
    explicit KVRWAPI_CCoreTF(BaseAPIEx_CCore* sender) : FamilyAPI(sender) {}

    static constexpr uint64_t kChunkLen = 4000;
    static constexpr uint64_t kMaxDataLen = 0xFFFF;
    // Bytes of a whoAmI reply that are digits (9 to 12).
    static constexpr uint64_t kWhoAmIMinLen = 13;

    uint32_t getKeyID(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length) override;
    uint32_t keyLoaded(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out) override;
    uint32_t genKeyPair(void* hDev, void* ctx, uint32_t keyIndex, uint32_t algorithm, uint32_t bits) override;
    uint32_t exportPubKey(void* hDev, void* ctx, uint32_t keyIndex, unsigned char* out, uint32_t* length) override;
    uint32_t importMainKey(void* hDev, void* ctx, const unsigned char* keyId, const unsigned char* key, uint32_t keyLen,
                           uint32_t blockLen, uint32_t algorithm) override;
    uint32_t importWorkKey(void* hDev, void* ctx, const unsigned char* keyId, const unsigned char* keyBlock,
                           uint32_t keyLen, uint32_t blockLen, uint32_t algorithm, uint8_t param1,
                           uint8_t param2) override;
    uint32_t encryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                const unsigned char* keyId, unsigned char* out, uint32_t* outLen) override;
    uint32_t decryptWithWorkKey(void* hDev, void* ctx, const unsigned char* data, uint32_t length,
                                const unsigned char* keyId, unsigned char* out, uint32_t* outLen) override;
    uint32_t destroySEKey(void* hDev, void* ctx) override;
    uint32_t whoAmI(void* hDev, void* ctx, unsigned char* out, uint32_t* length) override;
    uint32_t getFlashID(void* hDev, void* ctx, unsigned char* out, uint32_t* length) override;
    uint32_t writeCert(void* hDev, void* ctx, uint32_t index, const unsigned char* cert, uint32_t length) override;
    uint32_t deleteCert(void* hDev, void* ctx, uint32_t index) override;
    uint32_t readCert(void* hDev, void* ctx, uint32_t index, unsigned char* out, uint32_t* length) override;
    uint32_t getFreeSpaceSize(void* hDev, void* ctx, uint32_t* size) override;
    uint32_t deleteAllCerts(void* hDev, void* ctx) override;

    // One certificate (all false) or every certificate.
    uint32_t innerDeleteCert(void* hDev, void* ctx, uint32_t index, uint8_t all);

private:
    // A command whose whole reply goes to the caller by the two-call rule.
    uint32_t readOut(void* hDev, void* ctx, const CCoreTFCommand& command, unsigned char* out, uint32_t* length);
    // Set-up command (P1 0, setupP2, setup data), then data in chunks (P1 1
    // or 2, P2 0); the replies' data appended to collected when given.
    uint32_t chunked(void* hDev, void* ctx, uint8_t ins, uint8_t setupP2, const unsigned char* setup, uint64_t setupLen,
                     const unsigned char* data, uint64_t length, SecretBytes* collected);
    uint32_t cipher(void* hDev, void* ctx, uint8_t ins, const unsigned char* data, uint32_t length,
                    const unsigned char* keyId, unsigned char* out, uint32_t* outLen);
};
