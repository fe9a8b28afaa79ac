/*
 * Implements fingerprint commands for module keys, each sent as a class-FE command through the
 * base class's exchange and checked first by checkReady. Queries go through query, which composes
 * a bare command and returns the reply. Reads that hand out data follow one path: checkReady, then
 * exchange, then a hand-out helper that fills or sizes the caller's buffer. The sensor image takes
 * several calls: one to learn the chunk count, then one call for each chunk.
 */
#include "COSAPI/fingerprint/FPAPI_ModuleKey.h"

#include <cstring>

#include "COSAPI/COSCommon.h"

// This command table goes to the FPAPI_FEKey constructor. Its fields are read only by the base
// class.
const FPAPI_FEKey::Commands FPAPI_ModuleKey::kCommands = {
    {0x71, nullptr, true, 0},
    {0x72, nullptr, true, 0},
    {0x74, nullptr, true, 0},
};

FPAPI_ModuleKey::FPAPI_ModuleKey(BaseAPIEx_HIDKey* sender) : FPAPI_FEKey(sender, kCommands) {}

FPAPI_ModuleKey::~FPAPI_ModuleKey() = default;

// Returns the base exchange's status. The reply is filled only if the caller passes a non-null
// reply.
uint32_t FPAPI_ModuleKey::query(void* hDev, void* ctx, uint8_t ins, uint8_t p1, uint8_t p2, CmdSet_UKeyEx* reply) {
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, ins, p1, p2, 0);
    return exchange(hDev, ctx, cmd, reply);
}

uint32_t FPAPI_ModuleKey::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                           _COSAPI_VerifyFPResult* results, uint64_t* count) {
    // Each step runs only if the one before returned OK, so the first failure is returned
    // unchanged. The matched-fingers query is sent only after pollState reports OK.
    uint32_t ret = checkReady(count);
    if (ret == COSRet::OK) ret = pollState(hDev, ctx, 0);
    CmdSet_UKeyEx reply;
    if (ret == COSRet::OK) ret = query(hDev, ctx, kState, kMatches, 0x00, &reply);
    if (ret != COSRet::OK) return ret;
    return FPRecords::handOutIdentifiers(reply.m_inData, reply.m_inDataLen, results, count);
}

uint32_t FPAPI_ModuleKey::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records, uint64_t* count) {
    // The list itself comes from the base class's readList. Only the hand-out into records is done
    // here.
    uint32_t ret = checkReady(count);
    CmdSet_UKeyEx reply;
    if (ret == COSRet::OK) ret = readList(hDev, ctx, &reply);
    if (ret != COSRet::OK) return ret;
    return FPRecords::handOutIdentifiers(reply.m_inData, reply.m_inDataLen, records, count);
}

uint32_t FPAPI_ModuleKey::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records, uint64_t count) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // With no records, every finger is deleted and count is ignored.
    if (records == nullptr) return query(hDev, ctx, kDelete, 0x00, 0x00, nullptr);
    if (count != 1) return COSRet::ARGUMENTBAD;
    ret = checkSlot(records[0]);
    if (ret != COSRet::OK) return ret;
    // checkSlot has already passed, so slot + 1 is assumed to fit the P2 byte. For example, index
    // 3 sends P2 4 and the data byte 3.
    const unsigned char slot = static_cast<unsigned char>(records[0].index);
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, kDelete, kDeleteOne, static_cast<uint8_t>(slot + 1), &slot, 1);
    return exchange(hDev, ctx, cmd, nullptr);
}

uint32_t FPAPI_ModuleKey::readTemplate(void* hDev, void* ctx, uint8_t ins, unsigned char* data, uint64_t* length) {
    // A failed readiness check skips the exchange and its status is returned.
    uint32_t ret = checkReady(length);
    CmdSet_UKeyEx reply;
    if (ret == COSRet::OK) ret = query(hDev, ctx, ins, 0x00, 0x00, &reply);
    if (ret != COSRet::OK) return ret;
    return FPAPI::handOut(reply.m_inData, reply.m_inDataLen, data, length);
}

uint32_t FPAPI_ModuleKey::writeTemplate(void* hDev, void* ctx, uint8_t ins, const unsigned char* data,
                                        uint64_t length) {
    // Only data is checked before composing. A rejected length surfaces as compose's status
    // through exchange.
    const uint32_t ret = checkReady(data);
    if (ret != COSRet::OK) return ret;
    CmdSet_UKeyEx cmd;
    cmd.compose(kClass, ins, 0x00, 0x00, data, length);
    return exchange(hDev, ctx, cmd, nullptr);
}

uint32_t FPAPI_ModuleKey::getEnrollFPData(void* hDev, void* ctx, unsigned char* data, uint64_t* length) {
    return readTemplate(hDev, ctx, kGetEnrollData, data, length);
}

uint32_t FPAPI_ModuleKey::getEnrollFPModule(void* hDev, void* ctx, unsigned char* data, uint64_t* length) {
    return readTemplate(hDev, ctx, kGetEnrollModule, data, length);
}

uint32_t FPAPI_ModuleKey::importFPData(void* hDev, void* ctx, const unsigned char* data, uint64_t length) {
    return writeTemplate(hDev, ctx, kImportData, data, length);
}

uint32_t FPAPI_ModuleKey::importFPModule(void* hDev, void* ctx, const unsigned char* data, uint64_t length) {
    return writeTemplate(hDev, ctx, kImportModule, data, length);
}

uint32_t FPAPI_ModuleKey::enrollImage(void* hDev, void* ctx) {
    const uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    return query(hDev, ctx, kEnrollImage, 0x00, 0x00, nullptr);
}

uint32_t FPAPI_ModuleKey::getSensorImage(void* hDev, void* ctx, uint8_t type, unsigned char* image, uint64_t* length) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    // No command is sent for an unsupported type or a null length.
    if (type != kSensorImageType) return COSRet::NOT_SUPPORTED;
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_UKeyEx reply;
    ret = query(hDev, ctx, kImage, 0x00, 0x00, &reply);
    if (ret != COSRet::OK) return ret;
    if (reply.m_inDataLen == 0) return COSRet::RECEIVE_DATA_INVALID;
    // The first query's first byte is the chunk count, from 0 to 255. A count of 0 ends with
    // length 0 and OK.
    const uint8_t chunks = reply.m_inData[0];
    uint64_t reached = 0;
    for (unsigned i = 0; i < chunks; ++i) {
        // Chunk i is requested with P1 01 and P2 i, and the same reply object is reused for each
        // chunk.
        ret = query(hDev, ctx, kImage, 0x01, static_cast<uint8_t>(i), &reply);
        if (ret != COSRet::OK) return ret;
        const uint64_t chunk = reply.m_inDataLen;
        // A null image is a sizing pass: every chunk is still read and only the total is written
        // back.
        if (image != nullptr) {
            // Worked case: chunks of 100 and 60 bytes into a 120-byte buffer. The first chunk is
            // copied, the second fails with length set to 160, and the first 100 bytes stay
            // written.
            if (*length < reached + chunk) {
                *length = reached + chunk;
                return COSRet::BUFFER_TOO_SMALL;
            }
            if (chunk > 0) memcpy(image + reached, reply.m_inData, chunk);
        }
        reached += chunk;
    }
    *length = reached;
    return COSRet::OK;
}
