/*
 * Runs each tax-disk operation as one exchange driven by a table. Each public method checks its
 * arguments with checkReady and its own limits, then calls run with an Op. run reads that Op's row
 * from kRows to pick the INS, whether the caller's bytes go out and which Le to ask for. It
 * composes the class-80 command, sends it through m_sender in the OwnKey sector and maps the
 * status word. takeReply then drops the reply's data, copies all of it with its length, or copies
 * only the leading bytes the caller asked for, as the row's Use says.
 */
#include "COSAPI/secondary/TaxAPI_TaxDisk.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/SectorExchange.h"

using T = TaxAPI_TaxDisk;
// Indexed by Op, since run reads kRows[op], so rows must keep the enum's order and number
// OP_COUNT. Rows that send data ask no Le. Rows that send none ask for the caller's length
// (kLeOfOutput), kLeAll or a fixed 1.
const T::Row T::kRows[T::OP_COUNT] = {
    // INS   data   Le            reply use
    {0x84, false, kLeOfOutput, Use::First},  // getChallenge
    {0xA0, true, kNoLe, Use::None},          // initKey
    {0xA2, false, kLeAll, Use::Whole},       // readProtectPubKey
    {0xA4, false, kLeAll, Use::Whole},       // exportKeys
    {0xA6, true, kNoLe, Use::Whole},         // internalAuth
    {0xA8, true, kNoLe, Use::Whole},         // openDiskOnline
    {0xAC, true, kNoLe, Use::Whole},         // openDiskOffline
    {0xAE, true, kNoLe, Use::None},          // externalAuth, type 0
    {0xAF, true, kNoLe, Use::None},          // externalAuth, type 3
    {0xB0, false, kLeAll, Use::First},       // getAuthState
    {0xB6, false, kLeAll, Use::None},        // clearAuthState
    {0xB8, true, kNoLe, Use::None},          // setWorkMode
    {0xBA, false, 1, Use::First},            // getWorkMode
};

// The sender goes to FamilyAPI, and run reaches it through the inherited m_sender.
TaxAPI_TaxDisk::TaxAPI_TaxDisk(BaseAPIEx_TulmQX* sender) : FamilyAPI(sender) {}

TaxAPI_TaxDisk::~TaxAPI_TaxDisk() = default;

uint32_t TaxAPI_TaxDisk::run(void* hDev, void* ctx, Op op, uint8_t p1, const unsigned char* data, uint64_t dataLen,
                             unsigned char* out, uint64_t* outLen) {
    const Row& row = kRows[op];
    // Null data is accepted only with dataLen 0, so a data command may go out empty; rows that
    // send nothing ignore data.
    if (row.sendsData && data == nullptr && dataLen > 0) return COSRet::ARGUMENTBAD;
    CmdSet_UKey request;
    // For kLeOfOutput the caller's requested length becomes Le, e.g. getChallenge with 8 asks Le
    // 8. Only the getChallenge row uses it, and that caller always passes a valid outLen.
    const uint64_t le = row.le == kLeOfOutput ? *outLen : row.le;
    // Three command forms: data without Le, data with Le, and Le alone. Every row that sends
    // nothing carries a real Le, so the last form never gets kNoLe.
    if (row.sendsData && row.le == kNoLe) (void)request.compose(kCla, row.ins, p1, 0x00, data, dataLen);
    else if (row.sendsData) (void)request.compose(kCla, row.ins, p1, 0x00, data, dataLen, le);
    else (void)request.compose(kCla, row.ins, p1, 0x00, le);
    CmdSet_UKey reply;
    // A failure to reset the reply buffer ends the call before anything reaches the disk.
    uint32_t ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    const CmdControlParam wait{1};
    ProtocalParam_Tulm param{};
    // Sent in the sender's OwnKey sector with a CmdControlParam of 1 and default-initialised
    // protocol parameters.
    ret = m_sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), Sector_OwnKey(m_sender), &wait,
                                &param, &request, &reply);
    // The status word is mapped only when the transport succeeded, so a transport error is
    // returned unchanged.
    if (ret == COSRet::OK) ret = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    if (ret != COSRet::OK) return ret;
    // Reply data are taken only after both the exchange and the status word succeed, so the output
    // is untouched on any error.
    return takeReply(row.use, reply.m_inData, reply.m_inDataLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::takeReply(Use use, const unsigned char* data, uint64_t length, unsigned char* out,
                                   uint64_t* outLen) {
    switch (use) {
    // Nothing is written, so out and outLen may be null for these rows.
    case Use::None: return COSRet::OK;
    case Use::Whole:
        // One sector carries no more; a longer reply would overrun the caller's buffer.
        if (length > kMaxReplyLen) return COSRet::RECEIVE_DATA_INVALID;
        // The incoming *outLen is not read as a capacity; kMaxReplyLen is the only bound. *outLen
        // is set to the reply's length, e.g. 72 for a 72-byte reply.
        if (length > 0) memcpy(out, data, length);
        *outLen = length;
        return COSRet::OK;
    case Use::First:
        // *outLen is the exact count wanted: a 5-byte reply with *outLen 3 gives the first 3 bytes
        // and leaves *outLen at 3, while a 2-byte reply fails.
        if (length < *outLen) return COSRet::RECEIVE_DATA_INVALID;
        if (*outLen > 0) memcpy(out, data, *outLen);
        return COSRet::OK;
    }
    // Reached only for a Use value outside the three enumerators.
    return COSRet::OK;
}

uint32_t TaxAPI_TaxDisk::dataCommand(void* hDev, void* ctx, Op op, const unsigned char* data, uint64_t dataLen,
                                     unsigned char* out, uint64_t* outLen) {
    // checkReady gets the output pointers, and any non-OK code it returns stops the call before
    // the exchange. P1 is 0 for every command routed here.
    const uint32_t ret = checkReady(out, outLen);
    if (ret != COSRet::OK) return ret;
    return run(hDev, ctx, op, 0x00, data, dataLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::getChallenge(void* hDev, void* ctx, unsigned char* challenge, uint64_t length) {
    const uint32_t ret = checkReady(challenge);
    if (ret != COSRet::OK) return ret;
    // Le travels in one byte.
    if (length == 0 || length > kMaxChallengeLen) return COSRet::ARGUMENTBAD;
    // length serves both as Le and as the count copied from the start of the reply.
    return run(hDev, ctx, OP_CHALLENGE, 0x00, nullptr, 0, challenge, &length);
}

uint32_t TaxAPI_TaxDisk::initKey(void* hDev, void* ctx, const unsigned char* key, uint64_t length) {
    const uint32_t ret = checkReady(key);
    if (ret != COSRet::OK) return ret;
    if (length != kKeyLen) return COSRet::ARGUMENTBAD;
    // No reply data are used for this row, so no output is passed.
    return run(hDev, ctx, OP_INIT_KEY, 0x00, key, length, nullptr, nullptr);
}

uint32_t TaxAPI_TaxDisk::readProtectPubKey(void* hDev, void* ctx, unsigned char* key, uint64_t* length) {
    return dataCommand(hDev, ctx, OP_READ_PROTECT_PUBKEY, nullptr, 0, key, length);
}

uint32_t TaxAPI_TaxDisk::exportKeys(void* hDev, void* ctx, uint8_t keySet, unsigned char* keys, uint64_t* length) {
    const uint32_t ret = checkReady(keys, length);
    if (ret != COSRet::OK) return ret;
    // checkReady runs before the range test; keySet goes out as P1, e.g. 2 gives P1 02.
    if (keySet > kMaxKeySet) return COSRet::ARGUMENTBAD;
    return run(hDev, ctx, OP_EXPORT_KEYS, keySet, nullptr, 0, keys, length);
}

uint32_t TaxAPI_TaxDisk::internalAuth(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                      unsigned char* out, uint64_t* outLen) {
    return dataCommand(hDev, ctx, OP_INTERNAL_AUTH, data, dataLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::openDiskOnline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                        unsigned char* out, uint64_t* outLen) {
    return dataCommand(hDev, ctx, OP_OPEN_ONLINE, data, dataLen, out, outLen);
}

uint32_t TaxAPI_TaxDisk::openDiskOffline(void* hDev, void* ctx, const unsigned char* data, uint64_t dataLen,
                                         unsigned char* out, uint64_t* outLen) {
    return dataCommand(hDev, ctx, OP_OPEN_OFFLINE, data, dataLen, out, outLen);
}

// The first data and its length are unnamed and never sent.
uint32_t TaxAPI_TaxDisk::externalAuth(void* hDev, void* ctx, uint8_t authType, const unsigned char*, uint64_t,
                                      const unsigned char* second, uint64_t secondLen) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    if (authType != kAuthTypeAE && authType != kAuthTypeAF) return COSRet::ARGUMENTBAD;
    // Type 0 selects INS AE and type 3 selects INS AF; any other value was rejected before
    // sending.
    const Op op = authType == kAuthTypeAE ? OP_EXTERNAL_AUTH_AE : OP_EXTERNAL_AUTH_AF;
    return run(hDev, ctx, op, 0x00, second, secondLen, nullptr, nullptr);
}

uint32_t TaxAPI_TaxDisk::getAuthState(void* hDev, void* ctx, uint32_t stateType, uint32_t* state) {
    uint32_t ret = checkReady(state);
    if (ret != COSRet::OK) return ret;
    unsigned char bytes[kStateBytes];
    uint64_t length = sizeof(bytes);
    // The three state bytes are fetched before stateType is checked. An out-of-range type still
    // sends the command, then returns ARGUMENTBAD with *state unchanged.
    ret = run(hDev, ctx, OP_AUTH_STATE, 0x00, nullptr, 0, bytes, &length);
    if (ret != COSRet::OK) return ret;
    if (stateType >= kStateBytes) return COSRet::ARGUMENTBAD;
    *state = bytes[stateType];
    return COSRet::OK;
}

uint32_t TaxAPI_TaxDisk::clearAuthState(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // The row asks kLeAll but uses Use::None, so any reply data are discarded.
    return run(hDev, ctx, OP_CLEAR_AUTH_STATE, 0x00, nullptr, 0, nullptr, nullptr);
}

uint32_t TaxAPI_TaxDisk::setWorkMode(void* hDev, void* ctx, uint8_t mode) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // The mode byte is sent from the parameter's own storage as one data byte.
    return run(hDev, ctx, OP_SET_WORK_MODE, 0x00, &mode, 1, nullptr, nullptr);
}

uint32_t TaxAPI_TaxDisk::getWorkMode(void* hDev, void* ctx, uint8_t* mode) {
    const uint32_t ret = checkReady(mode);
    if (ret != COSRet::OK) return ret;
    uint64_t length = 1;
    // Le 1 with a First row: a reply without a data byte answers RECEIVE_DATA_INVALID, and a
    // longer one yields only its first byte.
    return run(hDev, ctx, OP_GET_WORK_MODE, 0x00, nullptr, 0, mode, &length);
}
