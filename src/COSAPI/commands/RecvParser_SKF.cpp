/*
 * Translates APDU status words and fingerprint state bytes into COS codes. A status word is split
 * into SW1 and SW2. SW1 0x6F sends SW2 to the fingerprint-state table. Any other SW1 picks a row
 * of kBySw1, whose table is searched for SW2 with the row's fallback; a row without a table
 * answers with its fallback for every SW2.
 */
#include "COSAPI/commands/RecvParser_SKF.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/RecvParser_Table.h"

namespace {
// State 0x00 maps to DEV_BUSY, not OK. Success is 0xD1, 0xE1 or 0xF1.
const RecvParserEntry kFpState[] = {
    {0x00, COSRet::DEV_BUSY},
    {0x03, COSRet::DEV_STATE_INVALID},
    {0x05, COSRet::DEV_DATA_NOT_FOUND},
    {0x08, COSRet::DEV_STORAGE_ERROR},
    {0xE9, COSRet::DEV_STORAGE_ERROR},
    {0xF6, COSRet::DEV_STORAGE_ERROR},
    {0x09, COSRet::DEV_FP_COMMON_ERROR},
    {0xE2, COSRet::DEV_FP_COMMON_ERROR},
    {0xF2, COSRet::DEV_FP_COMMON_ERROR},
    {0xD0, COSRet::DEV_WAITING},
    {0xE0, COSRet::DEV_WAITING},
    {0xF0, COSRet::DEV_WAITING},
    {0xD1, COSRet::OK},
    {0xE1, COSRet::OK},
    {0xF1, COSRet::OK},
    {0xD2, COSRet::DEV_FP_BAD_IMAGE},
    {0xE6, COSRet::DEV_FP_BAD_IMAGE},
    {0xD6, COSRet::DEV_FP_WAIT_FINGEROFF},
    {0xEB, COSRet::DEV_FP_WAIT_FINGEROFF},
    {0xE3, COSRet::DEV_OP_CANCEL},
    {0xF3, COSRet::DEV_OP_CANCEL},
    {0xE4, COSRet::DEV_FP_GOOD_FINGER},
    {0xE5, COSRet::DEV_FP_REDUNDANT},
    {0xE7, COSRet::DEV_FP_NO_FINGER},
    {0xF4, COSRet::DEV_FP_NO_FINGER},
    {0xE8, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0xF5, COSRet::DEV_FP_NOT_FULL_FINGER},
    {0xEA, COSRet::DEV_TIMEOUT},
    {0xF7, COSRet::DEV_TIMEOUT},
    {0xF8, COSRet::DEV_FP_VERIFY_OK_WITHOUT_AUTH},
};

// Only 0x9000 is OK; 0x90 with any other SW2 falls to the row's UNKOWN.
const RecvParserEntry kSw90[] = {
    {0x00, COSRet::OK},
};
const RecvParserEntry kSw69[] = {
    {0x81, COSRet::DEV_STRUCT_INVALID}, {0x82, COSRet::DEV_NEED_PIN},      {0x83, COSRet::DEV_PIN_LOCKED},
    {0x84, COSRet::DEV_DATA_NOT_FOUND}, {0x85, COSRet::DEV_STATE_INVALID}, {0x88, COSRet::SM_OBJ_ERROR},
    {0x8A, COSRet::APP_NOT_OPEN},
};
const RecvParserEntry kSw6A[] = {
    {0x81, COSRet::NOT_SUPPORTED},       {0x82, COSRet::FILE_NOT_FOUND},      {0x93, COSRet::FILE_NOT_FOUND},
    {0x83, COSRet::DEV_DATA_NOT_FOUND},  {0x88, COSRet::DEV_DATA_NOT_FOUND},  {0x84, COSRet::DEV_STORAGE_FULL},
    {0x85, COSRet::DATA_LEN_ERROR},      {0x87, COSRet::DATA_LEN_ERROR},      {0x86, COSRet::DEV_P1P2_INVALID},
    {0x89, COSRet::APP_EXISTS},          {0x8A, COSRet::APP_REOPEN},          {0x8B, COSRet::APP_NOT_FOUND},
    {0x8C, COSRet::SYM_KEY_NOT_FOUND},   {0x90, COSRet::APP_MUTLIOPEN_ERROR}, {0x91, COSRet::CONT_NOT_FOUND},
    {0x94, COSRet::CONT_NOT_FOUND},      {0x92, COSRet::FILE_EXISTS},         {0x95, COSRet::CONT_KEYPAIR_NOT_FOUND},
    {0x96, COSRet::CERT_NOT_FOUND},      {0x97, COSRet::DATA_WRITE_ERROR},    {0x98, COSRet::ASYM_VERIFY_ERROR},
    {0x99, COSRet::SESSKEY_ALG_INVALID}, {0x9A, COSRet::ASYM_ENC_ERROR},      {0x9B, COSRet::ASYM_DEC_ERROR},
    {0x9C, COSRet::ASYM_SIG_ERROR},      {0x9D, COSRet::HASH_ALG_INVALID},    {0x9E, COSRet::NEED_MORE_DATA},
    {0x9F, COSRet::KEY_NOT_FOUND},
};
const RecvParserEntry kSw6B[] = {
    {0x00, COSRet::FILE_OFFSET_OVERFLOW},
    {0x01, COSRet::KEYAGREE_DATA_GEN_ERROR},
    {0x02, COSRet::KEYAGREE_ERROR},
};
const RecvParserEntry kSw6E[] = {
    {0x01, COSRet::FILE_SIZE_OVERFLOW},
    {0x02, COSRet::CON_EXISTS},
};

// RECVPARSER_ANY rows carry a null table and a count of 0, so the lookup loop never runs and the
// row's code fits every SW2: 0x63C3 and 0x6300 both give DEV_PIN_VERIFY_FAIL.
const RecvParserRow kBySw1[] = {
    RECVPARSER_ROW(0x90, kSw90, COSRet::UNKOWN),          RECVPARSER_ANY(0x63, COSRet::DEV_PIN_VERIFY_FAIL),
    RECVPARSER_ANY(0x64, COSRet::DEV_STORAGE_ERROR),      RECVPARSER_ANY(0x65, COSRet::DEV_STORAGE_ERROR),
    RECVPARSER_ANY(0x67, COSRet::DATA_LEN_ERROR),         RECVPARSER_ANY(0x68, COSRet::COMMAND_INVALID),
    RECVPARSER_ANY(0x6D, COSRet::COMMAND_INVALID),        RECVPARSER_ROW(0x69, kSw69, COSRet::COMMAND_INVALID),
    RECVPARSER_ROW(0x6A, kSw6A, COSRet::IN_DATA_INVALID), RECVPARSER_ROW(0x6B, kSw6B, COSRet::DEV_P1P2_INVALID),
    RECVPARSER_ANY(0x6C, COSRet::DEV_LE_INVALID),         RECVPARSER_ROW(0x6E, kSw6E, COSRet::COMMAND_INVALID),
};
}  // namespace

// An unlisted state byte, such as 0x01, gives UNKOWN.
uint32_t RecvParser_SKF::fpState2COSRet(uint8_t state) {
    return RecvParser_Lookup(kFpState, state, COSRet::UNKOWN);
}

uint32_t RecvParser_SKF::receiveData2COSRet(uint16_t sw) {
    // The high byte is SW1, so 0x6A82 yields sw1 0x6A and sw2 0x82.
    const uint8_t sw1 = static_cast<uint8_t>(sw >> 8);
    const uint8_t sw2 = static_cast<uint8_t>(sw);
    // SW1 0x6F is checked before the table scan and has no row in kBySw1. For example, 0x6FE4
    // gives DEV_FP_GOOD_FINGER.
    if (sw1 == 0x6F) return fpState2COSRet(sw2);
    // 0x6A82 finds the 0x6A row, and kSw6A gives FILE_NOT_FOUND. 0x6A80 is not in kSw6A, so it
    // gives the row's IN_DATA_INVALID.
    for (const RecvParserRow& row : kBySw1)
        if (row.first == sw1) return RecvParser_Lookup(row.table, row.count, sw2, row.otherwise);
    // An SW1 with no row, such as 0x61, gives UNKOWN whatever SW2 is.
    return COSRet::UNKOWN;
}
