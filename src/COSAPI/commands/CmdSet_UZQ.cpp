/*
 * Fills the vendor disk command by keeping pointers to the caller's parameter and data bytes,
 * which must stay valid while the command is in use.
 */
#include "COSAPI/commands/CmdSet_UZQ.h"

#include "COSAPI/COSCommon.h"

CmdSet_UZQ::CmdSet_UZQ() : CmdSet(CmdKind::UZQ) {}

CmdSet_UZQ::~CmdSet_UZQ() = default;

uint32_t CmdSet_UZQ::compose(uint8_t cmd, const unsigned char* param, uint64_t paramLen, const unsigned char* data,
                             uint64_t dataLen) {
    // Only the data pair is checked here; a null parameter with a nonzero length passes.
    if (data == nullptr && dataLen > 0) return COSRet::ARGUMENTBAD;
    m_cmd = cmd;
    m_param = param;
    m_paramLen = paramLen;
    m_data = data;
    m_dataLen = dataLen;
    return COSRet::OK;
}
