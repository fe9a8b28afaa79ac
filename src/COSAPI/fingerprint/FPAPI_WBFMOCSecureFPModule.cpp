/*
 * Carries the secure-connection commands between the caller's host records and the module, most of
 * them through secureExchange, which resets the reply's incoming data and sends one command on the
 * Secure step. A successful handshake sets m_linked, which reconnect, enrol and identify require;
 * m_certProtect, set by set_cert_protect, decides whether later handshake replies are unscrambled
 * before they are cut. Reply lengths are checked before fixed 32-byte fields are copied into blobs
 * made here, and the slot list becomes index records or, in data mode, identity records read from
 * the module's storage.
 */
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"

#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/SecureConnection.h"
#include "COSAPI/fingerprint/UUIDRecord.h"
#include "COSAPI/fingerprint/WBFSecureDefaults.h"

namespace {

// A blob whose bytes can be sent: data for every byte it counts.
bool usable(const _COSAPI_DATA_BLOB* blob) {
    // Only a zero-length blob may have null data, so a null blob, or null data with length 5, is
    // refused.
    return blob != nullptr && (blob->data != nullptr || blob->length == 0);
}

const unsigned char* bytesOf(const _COSAPI_DATA_BLOB* blob) {
    // An empty blob is sent as a null pointer with length 0, whatever its data pointer holds.
    return blob->length == 0 ? nullptr : blob->data;
}

// A new blob in *out holding length bytes; *out stays as it was on failure.
uint32_t newBlob(const unsigned char* data, uint64_t length, _COSAPI_DATA_BLOB** out) {
    // The blob is built in a local, so the caller's pointer is written only after both the
    // allocation and the copy succeed.
    _COSAPI_DATA_BLOB* blob = nullptr;
    uint32_t ret = COSAPI_DataBlob_New(&blob);
    if (ret != COSRet::OK) return ret;
    ret = COSAPI_DataBlob_Set(blob, data, length);
    if (ret != COSRet::OK) {
        (void)COSAPI_DataBlob_Free(&blob);
        return ret;
    }
    *out = blob;
    return COSRet::OK;
}

// Frees a blob this call made and put in *blob (the pointer is nulled); answers ret.
uint32_t dropBlob(_COSAPI_DATA_BLOB** blob, uint32_t ret) {
    // The status passed in is answered unchanged, so a caller can free and return in one
    // expression.
    if (blob != nullptr) (void)COSAPI_DataBlob_Free(blob);
    return ret;
}

}  // namespace

// Passes false to the identity-record base, so no LED actions. All three certificate sizes start
// at kCertBufferSize (3072), protection is off, and there is no link until a handshake succeeds.
FPAPI_WBFMOCSecureFPModule::FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey* sender)
    : FPAPI_WBFMOCDataFPModule(sender, false), m_certSizes{kCertBufferSize, kCertBufferSize, kCertBufferSize},
      m_certProtect(false), m_linked(false) {}

FPAPI_WBFMOCSecureFPModule::~FPAPI_WBFMOCSecureFPModule() = default;

uint32_t FPAPI_WBFMOCSecureFPModule::secureExchange(void* hDev, void* ctx, uint8_t command, const unsigned char* data,
                                                    uint64_t length, CmdSet_SModule* reply) {
    // The reset comes before the send; if the reset fails, its status is answered and nothing goes
    // to the module.
    const uint32_t ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    return exchange(hDev, ctx, ModuleStep::Secure, command, data, length, reply);
}

// Reports the stored sizes; the handle and context are not used and nothing is sent.
uint32_t FPAPI_WBFMOCSecureFPModule::get_cert_sizes(void*, void*, uint64_t* size1, uint64_t* size2, uint64_t* size3) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // A single null output refuses the whole call before any size is written.
    if (size1 == nullptr || size2 == nullptr || size3 == nullptr) return COSRet::ARGUMENTBAD;
    *size1 = m_certSizes[0];
    *size2 = m_certSizes[1];
    *size3 = m_certSizes[2];
    return COSRet::OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::connect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Handshake_Host* host,
                                                    _COSAPI_SDCP_Handshake_Device** device) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (host == nullptr || !usable(host->value1) || !usable(host->value2) || device == nullptr)
        return COSRet::ARGUMENTBAD;
    std::vector<unsigned char> request;
    // The request is value1's bytes followed by value2's: lengths 65 and 32 give a 97-byte
    // request. The allocation status is checked before anything is sent.
    ret = COSAPI_TryAlloc([&] {
        request.reserve(host->value1->length + host->value2->length);
        request.insert(request.end(), host->value1->data, host->value1->data + host->value1->length);
        request.insert(request.end(), host->value2->data, host->value2->data + host->value2->length);
    });
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    // An empty request goes out as a null pointer with length 0.
    ret = secureExchange(hDev, ctx, kCmdHandshake, request.empty() ? nullptr : request.data(), request.size(), &reply);
    if (ret != COSRet::OK) return ret;
    // Unscrambling works on the reply buffer before it is cut, so the field positions are those of
    // the unscrambled bytes.
    if (m_certProtect) {
        ret =
            SecureConnection::unscramble(WBFSecureDefaults::kUnscrambleSeed, sizeof(WBFSecureDefaults::kUnscrambleSeed),
                                         reply.m_inData, reply.m_inDataLen);
        if (ret != COSRet::OK) return ret;
    }
    SecureConnection::HandshakeFields f;
    // The eight fields point into reply.m_inData, so reply must stay alive until the device record
    // is built below.
    ret = SecureConnection::cutHandshake(reply.m_inData, reply.m_inDataLen, &f);
    if (ret != COSRet::OK) return ret;
    const unsigned char* ca1 = WBFSecureDefaults::kCA1Cert;
    const unsigned char* ca2 = WBFSecureDefaults::kCA2Cert;
    // Argument order: fields 0 and 1, the two built-in CA certificates, then fields 2 to 7.
    ret = COSAPI_SDCP_Handshake_Device_New(
        f.at[0], f.length[0], f.at[1], f.length[1], ca1, sizeof(WBFSecureDefaults::kCA1Cert), ca2,
        sizeof(WBFSecureDefaults::kCA2Cert), f.at[2], f.length[2], f.at[3], f.length[3], f.at[4], f.length[4], f.at[5],
        f.length[5], f.at[6], f.length[6], f.at[7], f.length[7], device);
    // A failed handshake leaves m_linked as it was, so an earlier link stays in force.
    if (ret == COSRet::OK) m_linked = true;
    return ret;
}

uint32_t FPAPI_WBFMOCSecureFPModule::reconnect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Reconnect_Host* host,
                                                      _COSAPI_SDCP_Reconnect_Device** device) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (host == nullptr || !usable(host->value) || device == nullptr) return COSRet::ARGUMENTBAD;
    // Arguments are checked before the link, so a bad argument answers ARGUMENTBAD even when there
    // is no link.
    if (!m_linked) return COSRet::DEV_STATE_INVALID;
    CmdSet_SModule reply;
    ret = secureExchange(hDev, ctx, kCmdReconnect, bytesOf(host->value), host->value->length, &reply);
    if (ret != COSRet::OK) return ret;
    // A reply shorter than 32 bytes is refused; a longer reply's extra bytes are ignored.
    if (reply.m_inDataLen < kValueLen) return COSRet::RECEIVE_DATA_INVALID;
    return COSAPI_SDCP_Reconnect_Device_New(reply.m_inData, kValueLen, device);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_begin(void* hDev, void* ctx, _COSAPI_DATA_BLOB** blob) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (blob == nullptr) return COSRet::ARGUMENTBAD;
    if (!m_linked) return COSRet::DEV_STATE_INVALID;
    // The caller's pointer is written only once the blob exists; a failure
    // after that frees this call's blob and leaves the pointer null.
    ret = COSAPI_DataBlob_New(blob);
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ret = secureExchange(hDev, ctx, kCmdEnrollBegin, nullptr, 0, &reply);
    // A 20-byte reply is refused as RECEIVE_DATA_INVALID, and the blob already made is then
    // dropped.
    if (ret == COSRet::OK && reply.m_inDataLen < kValueLen) ret = COSRet::RECEIVE_DATA_INVALID;
    if (ret == COSRet::OK) ret = COSAPI_DataBlob_Set(*blob, reply.m_inData, kValueLen);
    // On failure, dropBlob frees the blob in *blob and answers the original code.
    return ret == COSRet::OK ? ret : dropBlob(blob, ret);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_commit(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* blob) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // An empty blob is accepted and sent as zero bytes.
    if (!usable(blob)) return COSRet::ARGUMENTBAD;
    if (!m_linked) return COSRet::DEV_STATE_INVALID;
    // Only the status is read.
    CmdSet_SModule reply;
    // Unlike secureExchange, this does not reset the reply first.
    return exchange(hDev, ctx, ModuleStep::Secure, kCmdEnrollCommit, bytesOf(blob), blob->length, &reply);
}

uint32_t FPAPI_WBFMOCSecureFPModule::enroll_discard(void*, void*) {
    // Answers OK without checking the sender or the link.
    return COSRet::OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::identify_confirm(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* nonce,
                                                      _COSAPI_DATA_BLOB** id, _COSAPI_DATA_BLOB** mac) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (!usable(nonce) || id == nullptr || mac == nullptr) return COSRet::ARGUMENTBAD;
    if (!m_linked) return COSRet::DEV_STATE_INVALID;
    CmdSet_SModule reply;
    ret = secureExchange(hDev, ctx, kCmdIdentifyConfirm, bytesOf(nonce), nonce->length, &reply);
    if (ret != COSRet::OK) return ret;
    // Id and MAC arrive back to back: a reply of 63 bytes or fewer is refused, and any bytes after
    // byte 63 are ignored.
    if (reply.m_inDataLen < 2 * kValueLen) return COSRet::RECEIVE_DATA_INVALID;
    // The caller's pointers are written only when a blob exists; when the MAC
    // blob cannot be made, the id blob stays with the caller.
    ret = newBlob(reply.m_inData, kValueLen, id);
    if (ret != COSRet::OK) return ret;
    return newBlob(reply.m_inData + kValueLen, kValueLen, mac);
}

uint32_t FPAPI_WBFMOCSecureFPModule::get_secure_fp_list(void* hDev, void* ctx, _COSAPI_SDCP_SecureFingerType type,
                                                        _COSAPI_FPRecord* records, uint64_t* count) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // A missing count or a selector outside KIND1..BOTH answers BASEAPI_INVALID, not ARGUMENTBAD.
    if (count == nullptr || type < COSAPI_SDCP_FINGER_KIND1 || type > COSAPI_SDCP_FINGER_BOTH)
        return COSRet::BASEAPI_INVALID;
    // The first record's kind is read only when the list has room for one.
    const bool dataMode = records != nullptr && *count > 0 && records[0].type == COSAPI_FPDATA_DATA;
    CmdSet_SModule reply;
    ret = secureExchange(hDev, ctx, kCmdSlotTable, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    std::vector<uint64_t> slots;
    // Picks from the slot table the slots that match the selector.
    ret = SecureConnection::listedSlots(reply.m_inData, reply.m_inDataLen, static_cast<uint8_t>(type), &slots);
    if (ret != COSRet::OK) return ret;
    // Null records only count the matching slots: the first call of the two-call rule.
    if (records == nullptr) {
        *count = slots.size();
        return COSRet::OK;
    }
    // Two records for three slots get *count 3 and BUFFER_TOO_SMALL, and no record is touched.
    if (*count < slots.size()) {
        *count = slots.size();
        return COSRet::BUFFER_TOO_SMALL;
    }
    *count = slots.size();
    if (slots.empty()) return COSRet::OK;
    if (dataMode) return fillIdentities(hDev, ctx, slots, records);
    for (size_t k = 0; k < slots.size(); k++) {
        // Template bytes a record held are released.
        if (records[k].type == COSAPI_FPDATA_DATA) (void)COSAPI_FreeFPRecord(&records[k]);
        // Record k becomes slot k's index record. A failure stops the loop and leaves the earlier
        // records already rewritten.
        ret = COSAPI_InitFPRecord_Index(&records[k], slots[k]);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::fillIdentities(void* hDev, void* ctx, std::vector<uint64_t>& slots,
                                                    _COSAPI_FPRecord* records) {
    std::vector<_UUIDRecord> stored;
    // The identity records of the listed slots are read in one call and converted in the order
    // returned.
    uint32_t ret = readUUIDRecords(hDev, ctx, slots, stored);
    if (ret != COSRet::OK) return ret;
    for (size_t k = 0; k < stored.size(); k++) {
        ret = UUIDRecord::uuid2FPRecord(stored[k].index, stored[k].uuid, stored[k].uuidLen, &records[k]);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

uint32_t FPAPI_WBFMOCSecureFPModule::set_cert_protect(void*, void*, bool on) {
    // Only the flag is stored, without a sender check. It takes effect at the next connect_secure.
    m_certProtect = on;
    return COSRet::OK;
}
