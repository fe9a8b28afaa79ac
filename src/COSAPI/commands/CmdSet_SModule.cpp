/*
 * Fills a fingerprint-module command from a command byte and a pointer to the caller's data, which
 * is not copied.
 */
#include "COSAPI/commands/CmdSet_SModule.h"

#include "COSAPI/COSCommon.h"

CmdSet_SModule::CmdSet_SModule() : CmdSet(CmdKind::SModule) {}

CmdSet_SModule::~CmdSet_SModule() = default;

uint32_t CmdSet_SModule::compose(uint8_t cmd, const unsigned char* data, uint64_t length) {
    // A null pointer with a zero length is accepted as a command without data.
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    m_cmd = cmd;
    m_data = data;
    m_dataLen = length;
    return COSRet::OK;
}
