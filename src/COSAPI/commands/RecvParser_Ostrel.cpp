/*
 * Translates the command and status bytes of a fingerprint-disk reply into a COS code. Status 0x0F
 * is resolved by the command byte, and every other status by the status table alone.
 */
#include "COSAPI/commands/RecvParser_Ostrel.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
const RecvParserEntry kDiskStatus[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::DEV_FP_COMMON_ERROR},
    {0x02, COSRet::DEV_OP_CANCEL},
    {0x03, COSRet::DEV_FP_NO_FINGER},
    {0x27, COSRet::DEV_FP_NO_FINGER},
    {0x05, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0x28, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0x06, COSRet::DEV_FP_NO_FINGER_FEATURE},
    {0x20, COSRet::DEV_FP_NO_FINGER_FEATURE},
    {0x07, COSRet::DEV_FP_BAD_IMAGE},
    {0x08, COSRet::DEV_STORAGE_FULL},
    {0x0A, COSRet::DEV_SENSOR_ERROR},
    {0x0B, COSRet::IN_DATA_INVALID},
    {0x0C, COSRet::DEV_STORAGE_ERROR},
    {0x0D, COSRet::DEV_PIN_VERIFY_FAIL},
    {0x0E, COSRet::COMMAND_INVALID},
    {0x19, COSRet::DEV_FP_REDUNDANT},
    {0x21, COSRet::DEV_FP_GOOD_FINGER},
    {0x25, COSRet::DEV_WAITING},
};

// Status 0F ("state") by the command it answers.
const RecvParserEntry kStateByCommand[] = {
    {0x81, COSRet::DEV_NEED_PIN},   {0x83, COSRet::DEV_NEED_PIN},   {0xD0, COSRet::DEV_NEED_PIN},
    {0xD3, COSRet::DEV_PIN_LOCKED}, {0xD4, COSRet::DEV_PIN_LOCKED},
};
}  // namespace

uint32_t RecvParser_Ostrel::receiveData2COSRet(uint8_t cmd, uint8_t status) {
    // Status 0x0F has no entry in kDiskStatus, so the command decides: cmd 0xD3 gives
    // DEV_PIN_LOCKED, and an unlisted cmd such as 0x05 gives DEV_STATE_INVALID.
    if (status == 0x0F) return RecvParser_Lookup(kStateByCommand, cmd, COSRet::DEV_STATE_INVALID);
    // Here cmd is ignored, and a status missing from the table, such as 0x04, gives
    // DEV_RUN_COMMAND_FAIL.
    return RecvParser_Lookup(kDiskStatus, status, COSRet::DEV_RUN_COMMAND_FAIL);
}
