/*
 * Fills a card-reader command from its three bytes and a pointer to the caller's data, which must
 * stay valid while the command is in use.
 */
#include "COSAPI/commands/CmdSet_Reader.h"

#include "COSAPI/COSCommon.h"

CmdSet_Reader::CmdSet_Reader() : CmdSet(CmdKind::Reader) {}

CmdSet_Reader::~CmdSet_Reader() = default;

uint32_t CmdSet_Reader::compose(uint8_t cmd, uint8_t slot, uint8_t param, const unsigned char* data, uint64_t length) {
    // Data without a length, or a length without data, is refused; both absent is allowed.
    if ((data == nullptr) != (length == 0)) return COSRet::ARGUMENTBAD;
    m_cmd = cmd;
    m_slot = slot;
    m_param = param;
    m_data = data;
    m_dataLen = length;
    return COSRet::OK;
}
