/*
 * Translates the status byte of a fingerprint-module reply into a COS code by a linear scan of one
 * table. A byte missing from the table gives UNKOWN.
 */
#include "COSAPI/commands/RecvParser_SModule.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
// Most results appear under up to three bytes from the 0xD_, 0xE_ and 0xF_ ranges; 0xD4, 0xE7 and
// 0xF4 all give DEV_FP_NO_FINGER. 0x00 is a further success code beside 0xD1, 0xE1 and 0xF1.
const RecvParserEntry kModuleStatus[] = {
    {0x00, COSRet::OK},
    {0xD1, COSRet::OK},
    {0xE1, COSRet::OK},
    {0xF1, COSRet::OK},
    {0xD0, COSRet::DEV_WAITING},
    {0xE0, COSRet::DEV_WAITING},
    {0xF0, COSRet::DEV_WAITING},
    {0xD2, COSRet::DEV_FP_COMMON_ERROR},
    {0xE2, COSRet::DEV_FP_COMMON_ERROR},
    {0xF2, COSRet::DEV_FP_COMMON_ERROR},
    {0xD3, COSRet::DEV_OP_CANCEL},
    {0xE3, COSRet::DEV_OP_CANCEL},
    {0xF3, COSRet::DEV_OP_CANCEL},
    {0xD4, COSRet::DEV_FP_NO_FINGER},
    {0xE7, COSRet::DEV_FP_NO_FINGER},
    {0xF4, COSRet::DEV_FP_NO_FINGER},
    {0xD5, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0xE8, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0xF5, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0xD6, COSRet::DEV_FP_WAIT_FINGEROFF},
    {0xEB, COSRet::DEV_FP_WAIT_FINGEROFF},
    {0xE4, COSRet::DEV_FP_GOOD_FINGER},
    {0xE5, COSRet::DEV_FP_REDUNDANT},
    {0xE6, COSRet::DEV_FP_BAD_IMAGE},
    {0xE9, COSRet::DEV_STORAGE_ERROR},
    {0xF6, COSRet::DEV_STORAGE_ERROR},
    {0xEA, COSRet::DEV_TIMEOUT},
    {0xF7, COSRet::DEV_TIMEOUT},
    {0xEC, COSRet::DEV_FP_MULTI_FINGER},
    {0xFA, COSRet::DEV_STATE_INVALID},
    {0xFB, COSRet::DEV_STATE_INVALID},
    {0xFC, COSRet::COMMAND_INVALID},
    {0xFF, COSRet::DEV_RESEND_COMMAND},
};
}  // namespace

uint32_t RecvParser_SModule::receiveData2COSRet(uint8_t status) {
    // A byte such as 0xD7 is unlisted and gives UNKOWN.
    return RecvParser_Lookup(kModuleStatus, status, COSRet::UNKOWN);
}
