/*
 * Composes a fingerprint-disk command in one of two ways. The three-argument form keeps the
 * caller's pointer in m_data, while the five-argument form copies into m_dataVec, which the
 * destructor wipes.
 */
#include "COSAPI/commands/CmdSet_Ostrel.h"

#include <new>

#include "COSAPI/COSCommon.h"

CmdSet_Ostrel::CmdSet_Ostrel() : CmdSet(CmdKind::Ostrel) {}

CmdSet_Ostrel::~CmdSet_Ostrel() {
    wipeData(&m_dataVec);
}

uint32_t CmdSet_Ostrel::compose(uint8_t cmd, const unsigned char* data, uint64_t length) {
    // This form leaves m_dataVec, m_p1 and m_p2 as they were.
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = length;
    return COSRet::OK;
}

uint32_t CmdSet_Ostrel::compose(uint8_t cmd, uint8_t p1, uint8_t p2, const unsigned char* data, uint64_t length) {
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    // A failed copy returns before any field changes.
    uint32_t ret = copyData(data, length, &m_dataVec);
    if (ret != COSRet::OK) return ret;
    m_cmd = cmd;
    m_p1 = p1;
    m_p2 = p2;
    return COSRet::OK;
}
