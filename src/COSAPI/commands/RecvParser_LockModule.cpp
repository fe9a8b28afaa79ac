/*
 * Translates a lock-module confirmation code into a COS code by a linear scan of one fixed table.
 * A code absent from the table, such as 0x02, gives UNKOWN.
 */
#include "COSAPI/commands/RecvParser_LockModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
// Several codes share a result: 0x04, 0x05 and 0x06 all give DEV_FP_BAD_IMAGE.
const RecvParserEntry kConfirmation[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::COMMUNICATE_FAIL},
    {0x04, COSRet::DEV_FP_BAD_IMAGE},
    {0x05, COSRet::DEV_FP_BAD_IMAGE},
    {0x06, COSRet::DEV_FP_BAD_IMAGE},
    {0x07, COSRet::DEV_FP_NO_FINGER_FEATURE},
    {0x10, COSRet::DEV_STORAGE_ERROR},
    {0x11, COSRet::DEV_STORAGE_ERROR},
    {0x18, COSRet::DEV_STORAGE_ERROR},
    {0x26, COSRet::DEV_TIMEOUT},
    {0x33, COSRet::DEV_FP_NOT_FULL_FINGER},
};
}  // namespace

uint32_t RecvParser_LockModule::receiveData2COSRet(uint8_t code) {
    return RecvParser_Lookup(kConfirmation, code, COSRet::UNKOWN);
}
