// Key block with which a framer encrypts command bodies; a null block means
// plain frames. Each family's cipher is fixed by its framer; the algorithm id
// and mode are kept for the API code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

typedef uint32_t _CmdCryptAlgID;
typedef uint32_t _CmdCryptMode;

enum : _CmdCryptAlgID {
    CMDCRYPT_ALG_AES256 = 2,
    CMDCRYPT_ALG_SM4 = 3,
};

enum : _CmdCryptMode {
    CMDCRYPT_MODE_ECB = 1,
    CMDCRYPT_MODE_CBC = 2,
};

// Capacity of the key and IV buffers.
constexpr uint64_t CMDCRYPT_BUFFER_SIZE = 128;

class CmdCryptParam {
public:
    CmdCryptParam() = default;
    ~CmdCryptParam();  // the key and IV buffers clear themselves as they go

    CmdCryptParam(const CmdCryptParam&) = delete;
    CmdCryptParam& operator=(const CmdCryptParam&) = delete;

    // Stores the id and mode, then a given key, then a given IV (a null or
    // empty one leaves the stored one). More than 128 bytes: DATA_LEN_ERROR.
    uint32_t setSymmKey(_CmdCryptAlgID algId, _CmdCryptMode mode, const unsigned char* key, uint64_t keyLen,
                        const unsigned char* iv, uint64_t ivLen);

    // Allocates the key and IV buffers that are still missing.
    uint32_t allocKeyBuffers();

    // Wipes the stored key (the IV stays) and leaves none stored.
    void clearKey();

    unsigned char* m_key = nullptr;  // CMDCRYPT_BUFFER_SIZE bytes of m_keyBuffer, or null
    uint64_t m_keyLen = 0;
    unsigned char* m_iv = nullptr;  // CMDCRYPT_BUFFER_SIZE bytes of m_ivBuffer, or null
    uint64_t m_ivLen = 0;
    _CmdCryptAlgID m_algId = 0;
    _CmdCryptMode m_mode = 0;
    unsigned char* m_extra1 = nullptr;  // carried and freed, not interpreted
    uint64_t m_extra1Len = 0;
    unsigned char* m_extra2 = nullptr;  // carried and freed, not interpreted
    uint64_t m_extra2Len = 0;
    uint8_t m_channel = 0;  // channel byte of the HID e-wallet sender

private:
    using Buffer = SecretArray<CMDCRYPT_BUFFER_SIZE>;
    // Makes the buffer when it is missing and points at it.
    static uint32_t bufferFor(std::unique_ptr<Buffer>& buffer, unsigned char*& at);
    static uint32_t storePart(std::unique_ptr<Buffer>& buffer, unsigned char*& at, uint64_t& stored,
                              const unsigned char* value, uint64_t length);

    std::unique_ptr<Buffer> m_keyBuffer;
    std::unique_ptr<Buffer> m_ivBuffer;
};
