#include "COSAPI/commands/CmdCryptParam.h"

#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

CmdCryptParam::~CmdCryptParam() {
    CommUtil_Wipe(m_key, m_key != nullptr ? CMDCRYPT_BUFFER_SIZE : 0);
    CommUtil_Wipe(m_iv, m_iv != nullptr ? CMDCRYPT_BUFFER_SIZE : 0);
    delete[] m_key;
    delete[] m_iv;
    delete[] m_extra1;
    delete[] m_extra2;
}

uint32_t CmdCryptParam::allocKeyBuffers() {
    if (m_key == nullptr) {
        m_key = new (std::nothrow) unsigned char[CMDCRYPT_BUFFER_SIZE]();
        if (m_key == nullptr) return COSRet::HOST_MEMORY;
    }
    if (m_iv == nullptr) {
        m_iv = new (std::nothrow) unsigned char[CMDCRYPT_BUFFER_SIZE]();
        if (m_iv == nullptr) return COSRet::HOST_MEMORY;
    }
    return COSRet::OK;
}

void CmdCryptParam::clearKey() {
    CommUtil_Wipe(m_key, m_key != nullptr ? CMDCRYPT_BUFFER_SIZE : 0);
    m_keyLen = 0;
}

namespace {
uint32_t storePart(unsigned char*& buffer, uint64_t& stored, const unsigned char* value, uint64_t length) {
    if (length > CMDCRYPT_BUFFER_SIZE) return COSRet::DATA_LEN_ERROR;
    if (buffer == nullptr) {
        buffer = new (std::nothrow) unsigned char[CMDCRYPT_BUFFER_SIZE]();
        if (buffer == nullptr) return COSRet::HOST_MEMORY;
    }
    memcpy(buffer, value, length);
    stored = length;
    return COSRet::OK;
}
}  // namespace

uint32_t CmdCryptParam::setSymmKey(_CmdCryptAlgID algId, _CmdCryptMode mode, const unsigned char* key, uint64_t keyLen,
                                   const unsigned char* iv, uint64_t ivLen) {
    m_algId = algId;
    m_mode = mode;
    if (key != nullptr && keyLen > 0) {
        uint32_t ret = storePart(m_key, m_keyLen, key, keyLen);
        if (ret != COSRet::OK) return ret;
    }
    if (iv == nullptr || ivLen == 0) return COSRet::OK;
    return storePart(m_iv, m_ivLen, iv, ivLen);
}
