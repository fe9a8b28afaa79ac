/*
 * Keeps a symmetric key and IV in secret buffers of CMDCRYPT_BUFFER_SIZE bytes that are made on
 * first need, with m_key and m_iv pointing into them. setSymmKey copies new values in, clearKey
 * wipes the key, and the destructor frees the two extra arrays.
 */
#include "COSAPI/commands/CmdCryptParam.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

CmdCryptParam::~CmdCryptParam() {
    delete[] m_extra1;
    delete[] m_extra2;
}

// An existing buffer is reused, so repeated calls leave the same address in at.
uint32_t CmdCryptParam::bufferFor(std::unique_ptr<Buffer>& buffer, unsigned char*& at) {
    if (buffer == nullptr) {
        buffer.reset(COSAPI_New<Buffer>());
        if (buffer == nullptr) return COSRet::HOST_MEMORY;
    }
    at = buffer->data();
    return COSRet::OK;
}

uint32_t CmdCryptParam::allocKeyBuffers() {
    const uint32_t ret = bufferFor(m_keyBuffer, m_key);
    if (ret != COSRet::OK) return ret;
    return bufferFor(m_ivBuffer, m_iv);
}

void CmdCryptParam::clearKey() {
    if (m_keyBuffer != nullptr) CommUtil_WipeSecret(m_keyBuffer->data(), m_keyBuffer->size());
    m_keyLen = 0;
}

uint32_t CmdCryptParam::storePart(std::unique_ptr<Buffer>& buffer, unsigned char*& at, uint64_t& stored,
                                  const unsigned char* value, uint64_t length) {
    // The length is checked before any buffer is made, so an oversized value leaves nothing
    // allocated or changed.
    if (length > CMDCRYPT_BUFFER_SIZE) return COSRet::DATA_LEN_ERROR;
    const uint32_t ret = bufferFor(buffer, at);
    if (ret != COSRet::OK) return ret;
    memcpy(at, value, length);
    stored = length;
    return COSRet::OK;
}

uint32_t CmdCryptParam::setSymmKey(_CmdCryptAlgID algId, _CmdCryptMode mode, const unsigned char* key, uint64_t keyLen,
                                   const unsigned char* iv, uint64_t ivLen) {
    m_algId = algId;
    m_mode = mode;
    // A null or empty key keeps the stored one, although id and mode are already replaced; a key
    // failure returns before the IV is touched.
    if (key != nullptr && keyLen > 0) {
        uint32_t ret = storePart(m_keyBuffer, m_key, m_keyLen, key, keyLen);
        if (ret != COSRet::OK) return ret;
    }
    if (iv == nullptr || ivLen == 0) return COSRet::OK;
    return storePart(m_ivBuffer, m_iv, m_ivLen, iv, ivLen);
}
