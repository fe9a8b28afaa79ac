/*
 * Stores a caller's byte run by pointer. compose refuses a positive length without data but
 * accepts a null pointer with length zero.
 */
#include "COSAPI/commands/CmdSet_Bytes.h"

#include "COSAPI/COSCommon.h"

CmdSet_Bytes::CmdSet_Bytes(const std::string& name) : CmdSet(name) {}

CmdSet_Bytes::~CmdSet_Bytes() = default;

uint32_t CmdSet_Bytes::compose(const unsigned char* data, uint64_t length) {
    if (data == nullptr && length > 0) return COSRet::ARGUMENTBAD;
    m_data = data;
    m_dataLen = length;
    return COSRet::OK;
}
