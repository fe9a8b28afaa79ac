#include "COSAPI/commands/CmdSet.h"

#include <cstring>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

CmdSet::CmdSet(const std::string& name) : m_name(name) {}

CmdSet::~CmdSet() {
    delete[] m_inData;
}

uint32_t CmdSet::resetInData() {
    if (m_inData == nullptr) {
        m_inData = new (std::nothrow) unsigned char[CMDSET_INDATA_SIZE];
        if (m_inData == nullptr) return COSRet::HOST_MEMORY;
    }
    m_inDataLen = CMDSET_INDATA_SIZE;
    return COSRet::OK;
}

void CmdSet::copyInData(const CmdSet& other) {
    m_inDataLen = other.m_inDataLen;
    if (other.m_inData == nullptr) return;
    delete[] m_inData;
    // Without memory the copy is left without a buffer: it keeps only the length.
    m_inData = new (std::nothrow) unsigned char[CMDSET_INDATA_SIZE];
    if (m_inData == nullptr) return;
    uint64_t n = other.m_inDataLen < CMDSET_INDATA_SIZE ? other.m_inDataLen : CMDSET_INDATA_SIZE;
    memcpy(m_inData, other.m_inData, n);
}

uint32_t CmdSet::copyData(const unsigned char* data, uint64_t length, std::vector<unsigned char>* to) {
    std::vector<unsigned char> copy;
    uint32_t ret = COSAPI_TryAlloc([&] {
        if (data != nullptr) copy.assign(data, data + length);
    });
    if (ret == COSRet::OK) to->swap(copy);
    return ret;
}
