/*
 * Translates a bridge status byte into a COS code. Only 0x00, 0x01 and 0x02 are known; any other
 * byte gives UNKOWN.
 */
#include "COSAPI/commands/RecvParser_Simplest.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
const RecvParserEntry kBridgeStatus[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::DEV_RUN_COMMAND_FAIL},
    {0x02, COSRet::DEV_TIMEOUT},
};
}  // namespace

uint32_t RecvParser_Simplest::receiveData2COSRet(uint8_t status) {
    return RecvParser_Lookup(kBridgeStatus, status, COSRet::UNKOWN);
}
