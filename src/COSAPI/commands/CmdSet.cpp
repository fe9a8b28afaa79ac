/*
 * Manages each command's reply buffer. resetInData allocates it once and offers its capacity;
 * framers fill it and record the written extent through markInData. wipeInData clears it before it
 * is freed or replaced. The copyData and wipeData helpers give derived kinds the same clearing for
 * their own data copies.
 */
#include "COSAPI/commands/CmdSet.h"

#include <cstring>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/FrameBuffer.h"

CmdSet::CmdSet(const std::string& name) : m_name(name) {}

CmdSet::~CmdSet() {
    wipeInData();
    delete[] m_inData;
}

void CmdSet::markInData(uint64_t end) {
    // The extent only grows and is capped at the buffer size. For example, mark(10) then mark(5)
    // keeps 10, and mark(200000) stores 102400.
    if (end > m_inDataUsed) m_inDataUsed = end < CMDSET_INDATA_SIZE ? end : CMDSET_INDATA_SIZE;
}

void CmdSet::wipeInData() {
    // Delivered bytes, and what a writer that set only the length put there.
    const uint64_t byLength = m_inDataLen < CMDSET_INDATA_SIZE ? m_inDataLen : CMDSET_INDATA_SIZE;
    // The larger of the two extents is cleared. For example, a length of 30 with 50 bytes marked
    // clears 50 bytes.
    if (m_inData != nullptr) FrameBuffer::clear(m_inData, byLength > m_inDataUsed ? byLength : m_inDataUsed);
    m_inDataUsed = 0;
}

uint32_t CmdSet::resetInData() {
    if (m_inData == nullptr) {
        m_inData = new (std::nothrow) unsigned char[CMDSET_INDATA_SIZE];
        if (m_inData == nullptr) return COSRet::HOST_MEMORY;
    }
    // A reused buffer keeps its old bytes; only the offered capacity is reset.
    m_inDataLen = CMDSET_INDATA_SIZE;
    return COSRet::OK;
}

void CmdSet::copyInData(const CmdSet& other) {
    // The length is copied even from a source without a buffer, and in that case this object's
    // buffer stays as it was.
    m_inDataLen = other.m_inDataLen;
    if (other.m_inData == nullptr) return;
    wipeInData();
    delete[] m_inData;
    // Without memory the copy is left without a buffer: it keeps only the length.
    m_inData = new (std::nothrow) unsigned char[CMDSET_INDATA_SIZE];
    if (m_inData == nullptr) return;
    uint64_t n = other.m_inDataLen < CMDSET_INDATA_SIZE ? other.m_inDataLen : CMDSET_INDATA_SIZE;
    memcpy(m_inData, other.m_inData, n);
    markInData(n);
}

uint32_t CmdSet::copyData(const unsigned char* data, uint64_t length, SecretBytes* to) {
    SecretBytes copy;
    uint32_t ret = COSAPI_TryAlloc([&] {
        if (data != nullptr) copy.assign(data, data + length);
    });
    if (ret == COSRet::OK) {
        // The swap puts the new bytes in *to and the old ones in copy, so they are cleared before
        // copy is destroyed. Null data leaves *to empty.
        to->swap(copy);
        wipeData(&copy);
    }
    return ret;
}

void CmdSet::wipeData(SecretBytes* data) {
    FrameBuffer::clear(data->data(), data->size());
}
