/*
 * Translates the class and status bytes of an extended fingerprint-disk reply into a COS code
 * through a two-level table. The class picks a status table and its fallback. A class absent from
 * kByClass falls to kOther, where only status 0x00 succeeds.
 */
#include "COSAPI/commands/RecvParser_OstrelEx.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
// In this class and in class 0x02, status 0x25 is the success code.
const RecvParserEntry kClass01[] = {
    {0x08, COSRet::DEV_STORAGE_FULL},
    {0x0C, COSRet::FILE_EXISTS},
    {0x25, COSRet::OK},
    {0x30, COSRet::DEV_NEED_PIN},
};
const RecvParserEntry kClass02[] = {
    {0x03, COSRet::DEV_DATA_NOT_FOUND},
    {0x25, COSRet::OK},
    {0x30, COSRet::DEV_NEED_PIN},
};
const RecvParserEntry kClass03[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::DEV_DATA_NOT_FOUND},
};
// Capture (class 06): statuses 00 to 28; every other one fails the command.
const RecvParserEntry kCapture[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::DEV_FP_COMMON_ERROR},
    {0x02, COSRet::DEV_OP_CANCEL},
    {0x06, COSRet::DEV_FP_NO_FINGER},
    {0x27, COSRet::DEV_FP_NO_FINGER},
    {0x07, COSRet::DEV_FP_BAD_IMAGE},
    {0x20, COSRet::DEV_FP_BAD_IMAGE},
    {0x0F, COSRet::DEV_TIMEOUT},
    {0x21, COSRet::DEV_FP_GOOD_FINGER},
    {0x25, COSRet::DEV_WAITING},
    {0x28, COSRet::DEV_FP_REDUNDANT},
};
const RecvParserEntry kFile[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::FILE_NOT_FOUND},
};
const RecvParserEntry kPin[] = {
    {0x00, COSRet::OK},
    {0x01, COSRet::DEV_PIN_VERIFY_FAIL},
    {0x02, COSRet::IN_DATA_INVALID},
};
const RecvParserEntry kOther[] = {
    {0x00, COSRet::OK},
};

// Classes 0x0B and 0x0C share kFile, and 0x2C and 0x2E share kPin. Every row falls back to
// DEV_RUN_COMMAND_FAIL.
const RecvParserRow kByClass[] = {
    RECVPARSER_ROW(0x01, kClass01, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x02, kClass02, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x03, kClass03, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x06, kCapture, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x0B, kFile, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x0C, kFile, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x2C, kPin, COSRet::DEV_RUN_COMMAND_FAIL),
    RECVPARSER_ROW(0x2E, kPin, COSRet::DEV_RUN_COMMAND_FAIL),
};
}  // namespace

uint32_t RecvParser_OstrelEx::receiveData2COSRet(uint8_t cls, uint8_t status) {
    // The first matching class wins. Class 0x02 with status 0x03 gives DEV_DATA_NOT_FOUND, while
    // class 0x06 with status 0x03 gives DEV_RUN_COMMAND_FAIL.
    for (const RecvParserRow& row : kByClass)
        if (row.first == cls) return RecvParser_Lookup(row.table, row.count, status, row.otherwise);
    // Take class 0x04: status 0x00 gives OK, and any other status gives DEV_RUN_COMMAND_FAIL.
    return RecvParser_Lookup(kOther, status, COSRet::DEV_RUN_COMMAND_FAIL);
}
