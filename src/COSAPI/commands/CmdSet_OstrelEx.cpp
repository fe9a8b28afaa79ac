/*
 * Fingerprint-disk command with three command bytes and copied data. Assignment deep-copies the
 * reply buffer and every field, and the destructor wipes the data copy.
 */
#include "COSAPI/commands/CmdSet_OstrelEx.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

CmdSet_OstrelEx::CmdSet_OstrelEx() : CmdSet(CmdKind::OstrelEx) {}

CmdSet_OstrelEx::~CmdSet_OstrelEx() {
    wipeData(&m_dataVec);
}

CmdSet_OstrelEx& CmdSet_OstrelEx::operator=(const CmdSet_OstrelEx& other) {
    if (this == &other) return *this;
    // Self-assignment returns early, so the reply buffer is never wiped and then copied from
    // itself.
    copyInData(other);
    m_cmd1 = other.m_cmd1;
    m_cmd2 = other.m_cmd2;
    m_cmd3 = other.m_cmd3;
    // If the data copy fails, the target's data is cleared and the remaining fields are still
    // assigned.
    if (COSAPI_TryAlloc([&] { m_dataVec = other.m_dataVec; }) != COSRet::OK) m_dataVec.clear();
    m_class = other.m_class;
    m_status = other.m_status;
    return *this;
}

uint32_t CmdSet_OstrelEx::compose(uint8_t cmd1, uint8_t cmd2, uint8_t cmd3, const unsigned char* data,
                                  uint64_t length) {
    // Data and length must both be given or both be absent, and a failed copy leaves the command
    // bytes unchanged.
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    uint32_t ret = copyData(data, length, &m_dataVec);
    if (ret != COSRet::OK) return ret;
    m_cmd1 = cmd1;
    m_cmd2 = cmd2;
    m_cmd3 = cmd3;
    return COSRet::OK;
}
