/*
 * Holds the 4202 frame's send and receive magics and draws each transaction id from the library's
 * random source.
 */
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

const unsigned char ProtocalParam_4202Dravel::m_magic_number_send[4] = {'S', 'A', 'F', 'E'};
const unsigned char ProtocalParam_4202Dravel::m_magic_number_recv[4] = {'E', 'F', 'A', 'S'};

ProtocalParam_4202Dravel::~ProtocalParam_4202Dravel() = default;

uint32_t Dravel4202_NewTransactionId(ProtocalParam_4202Dravel& param) {
    uint32_t id = 0;
    // The bound 0x10000 keeps the draw within uint16_t, so the cast below loses nothing; on
    // failure m_transId is left as it was.
    const uint32_t ret = CommUtil_GenRandomBelow(0x10000, &id);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    param.m_transId = static_cast<uint16_t>(id);
    return COSRet::OK;
}
