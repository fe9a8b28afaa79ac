// The USB match-on-chip module with the secure-connection exchanges (D1-D7)
// on top of the identity-record operations: it carries the host's data to the
// module, checks the replies' lengths, cuts them into fields and hands them
// to the facade's records. The module does the cryptography; nothing here
// reads the keys, nonces or MACs it carries. Built without LED actions.
#pragma once

#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"

class FPAPI_WBFMOCSecureFPModule : public FPAPI_WBFMOCDataFPModule {
public:
    static constexpr uint8_t kCmdHandshake = 0xD1;
    static constexpr uint8_t kCmdReconnect = 0xD2;
    static constexpr uint8_t kCmdEnrollBegin = 0xD3;
    static constexpr uint8_t kCmdEnrollCommit = 0xD4;
    static constexpr uint8_t kCmdIdentifyConfirm = 0xD6;
    static constexpr uint8_t kCmdSlotTable = 0xD7;
    static constexpr uint64_t kCertBufferSize = 3072;
    static constexpr uint64_t kValueLen = 32;  // reconnect value, nonce, id and MAC

    explicit FPAPI_WBFMOCSecureFPModule(BaseAPIEx_WBFKey* sender);
    ~FPAPI_WBFMOCSecureFPModule() override;

    // 3072 three times.
    uint32_t get_cert_sizes(void* hDev, void* ctx, uint64_t* size1, uint64_t* size2, uint64_t* size3) override;
    // D1 with both host values; the reply (unscrambled when protection is on)
    // cut into the device record with the two built-in certificates; a
    // success establishes the secure link.
    uint32_t connect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Handshake_Host* host,
                            _COSAPI_SDCP_Handshake_Device** device) override;
    // D2 with the host value; the first 32 reply bytes. Needs the link.
    uint32_t reconnect_secure(void* hDev, void* ctx, const _COSAPI_SDCP_Reconnect_Host* host,
                              _COSAPI_SDCP_Reconnect_Device** device) override;
    // D3; the nonce (the first 32 reply bytes) in a new blob. Needs the link.
    // A refusal leaves the caller's pointer as it was; a failure after the
    // blob was made frees it and leaves the pointer null.
    uint32_t enroll_begin(void* hDev, void* ctx, _COSAPI_DATA_BLOB** blob) override;
    // D4 with the blob's bytes; the mapped status. Needs the link.
    uint32_t enroll_commit(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* blob) override;
    // Sends nothing.
    uint32_t enroll_discard(void* hDev, void* ctx) override;
    // D6 with the nonce; id (reply bytes 0-31) and MAC (32-63) in new blobs.
    // Needs the link. A failure leaves the caller's pointers as they were,
    // except when the MAC blob cannot be made: the id blob is already in *id
    // then, and the caller frees it (COSAPI_DataBlob_Free) as on success.
    uint32_t identify_confirm(void* hDev, void* ctx, const _COSAPI_DATA_BLOB* nonce, _COSAPI_DATA_BLOB** id,
                              _COSAPI_DATA_BLOB** mac) override;
    // D7: the slots of one kind (selector 1 or 2) or both (3), as index
    // records, or as identity records when the first given record is one.
    uint32_t get_secure_fp_list(void* hDev, void* ctx, _COSAPI_SDCP_SecureFingerType type, _COSAPI_FPRecord* records,
                                uint64_t* count) override;
    // Protection of later handshake replies.
    uint32_t set_cert_protect(void* hDev, void* ctx, bool on) override;

protected:
    uint64_t m_certSizes[3];
    bool m_certProtect;
    bool m_linked;  // a handshake has succeeded

private:
    // One command on the caller's context with its mapped status; the reply prepared.
    uint32_t secureExchange(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length,
                            CmdSet_SModule* reply);
    // The identity records of slots into records 0.. (data mode of the list).
    uint32_t fillIdentities(void* hDev, void* ctx, std::vector<uint64_t>& slots, _COSAPI_FPRecord* records);
};
