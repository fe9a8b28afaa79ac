/*
 * Fills a bridge command in one of three modes, and m_mode records which one the last compose call
 * chose.
 */
#include "COSAPI/commands/CmdSet_Simplest.h"

#include "COSAPI/COSCommon.h"

CmdSet_Simplest::CmdSet_Simplest() : CmdSet(CmdKind::Simplest) {}

CmdSet_Simplest::~CmdSet_Simplest() = default;

uint32_t CmdSet_Simplest::compose(uint8_t cmd, const unsigned char* data, uint64_t length) {
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = length;
    m_mode = MODE_DATA;
    return COSRet::OK;
}

// m_data keeps its earlier value; in this mode m_dataLen is a count to read back, not the length
// of data to send.
uint32_t CmdSet_Simplest::compose(uint8_t cmd, uint64_t length) {
    m_cmd = cmd;
    m_dataLen = length;
    m_mode = MODE_READ;
    return COSRet::OK;
}

// m_data and m_dataLen keep whatever an earlier compose left in them.
uint32_t CmdSet_Simplest::compose(uint8_t cmd) {
    m_cmd = cmd;
    m_mode = MODE_CMD_ONLY;
    return COSRet::OK;
}
