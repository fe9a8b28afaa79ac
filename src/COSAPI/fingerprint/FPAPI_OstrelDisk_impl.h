// Bodies of FPAPI_OstrelDisk, included by the families' sources, which
// instantiate it.
#pragma once

#include <cstring>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/fingerprint/FPAPI_OstrelDisk.h"

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::slotOf(const _COSAPI_FPRecord& record, uint8_t* slot) {
    // Both the record kind and the range are checked before the byte is written. The output slot
    // is untouched on failure.
    if (record.type != COSAPI_FPDATA_INDEX || record.index > kMaxSlot) return COSRet::ARGUMENTBAD;
    *slot = static_cast<uint8_t>(record.index);
    return COSRet::OK;
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // The start command runs as a callback inside m_snapshot.enroll. An invalid message record
    // therefore returns ARGUMENTBAD through that call. The reply is discarded; only the mapped
    // status matters.
    return m_snapshot.enroll(*this, hDev, ctx, [&]() -> uint32_t {
        CmdSet_OstrelEx reply;
        if (message == nullptr) return command(hDev, ctx, kCmdEnroll, 0x00, 0x00, nullptr, 0, &reply);
        uint8_t slot = 0;
        const uint32_t r = slotOf(message->record, &slot);
        if (r != COSRet::OK) return r;
        return command(hDev, ctx, kCmdEnroll, 0x01, slot, nullptr, 0, &reply);
    });
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                            _COSAPI_FPRecord* record) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    // statePoll comes from the derived Family through a static cast. The callback receives the
    // mapped poll status, and any non-OK status, such as one still in progress, is returned
    // unchanged.
    return static_cast<Family*>(this)->statePoll(hDev, ctx, reply, [&](uint32_t mapped) -> uint32_t {
        if (mapped != COSRet::OK) return mapped;
        // The new record is only looked for once the disk reports 0, by comparing against the list
        // saved at enrollFP.
        return m_snapshot.newRecord(*this, hDev, ctx, record);
    });
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::verifyFP(void* hDev, void* ctx, const _COSAPI_VerifyFPMessage*) {
    const uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    return command(hDev, ctx, kCmdVerify, 0x00, 0x00, nullptr, 0, &reply);
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::getVerifyFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam*,
                                                            _COSAPI_VerifyFPResult* results, uint64_t* count) {
    const uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    // reply is shared by reference, so the callback reads the bytes this poll received.
    return static_cast<Family*>(this)->statePoll(hDev, ctx, reply, [&](uint32_t mapped) -> uint32_t {
        if (mapped != COSRet::OK) return mapped;
        return FPRecords::handOutSlots(reply.m_inData, reply.m_inDataLen, results, count);
    });
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::calibrateFP(void*, void*) {
    // Returns OK without contacting the device.
    return COSRet::OK;
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::getFPList(void* hDev, void* ctx, _COSAPI_FPRecord* records,
                                                     uint64_t* count) {
    uint32_t ret = this->checkReady(count);
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    // P2 decides the reply layout. It is 01 for one slot byte per finger and 00 for a single count
    // byte.
    ret = command(hDev, ctx, kCmdList, 0x00, records != nullptr ? 0x01 : 0x00, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    if (records == nullptr) {
        // An empty reply fails here with the reader's status. A reply starting with 03 yields a
        // count of 3.
        const uint8_t n = reader.u8();
        if (!reader.ok()) return reader.status();
        *count = n;
        return COSRet::OK;
    }
    return FPRecords::handOutSlots(reply.m_inData, reply.m_inDataLen, records, count);
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::deleteFP(void* hDev, void* ctx, const _COSAPI_FPRecord* records,
                                                    uint64_t count) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    if (records == nullptr) return command(hDev, ctx, kCmdDelete, 0x00, 0x00, nullptr, 0, &reply);
    // Deletion stops at the first bad record or failed command, and earlier slots stay deleted.
    // For example, with [2, 300], slot 2 is deleted and then ARGUMENTBAD is returned. With a count
    // of 0, nothing is sent.
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t slot = 0;
        ret = slotOf(records[i], &slot);
        if (ret == COSRet::OK) ret = command(hDev, ctx, kCmdDelete, 0x01, slot, nullptr, 0, &reply);
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::writeFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record,
                                                       const char* name) {
    uint32_t ret = this->checkReady(record, name);
    if (ret != COSRet::OK) return ret;
    uint8_t slot = 0;
    ret = slotOf(*record, &slot);
    if (ret != COSRet::OK) return ret;
    // The name and its terminating zero within the block.
    const size_t length = strnlen(name, kNameBlockLen);
    if (length >= kNameBlockLen) return COSRet::ARGUMENTBAD;
    // Zero-initialising the block supplies the terminator and padding. For example, "abc" is sent
    // as 3 name bytes followed by 29 zeros.
    unsigned char block[kNameBlockLen] = {};
    memcpy(block, name, length);
    CmdSet_OstrelEx reply;
    return command(hDev, ctx, kCmdWriteName, 0x00, slot, block, sizeof(block), &reply);
}

template <class Family, class Sender>
uint32_t FPAPI_OstrelDisk<Family, Sender>::readFPName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                                                      uint64_t* length) {
    uint32_t ret = this->checkReady(record, length);
    if (ret != COSRet::OK) return ret;
    uint8_t slot = 0;
    ret = slotOf(*record, &slot);
    if (ret != COSRet::OK) return ret;
    CmdSet_OstrelEx reply;
    ret = command(hDev, ctx, kCmdReadName, 0x00, slot, nullptr, 0, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    uint64_t got = 0;
    // Takes every remaining reply byte as the name text.
    const unsigned char* text = reader.rest(&got);
    if (!reader.ok()) return reader.status();
    const void* zero = got > 0 ? memchr(text, 0, got) : nullptr;
    // Without a zero, the whole reply counts as the name. For a reply of "ab" followed by zeros, n
    // is 2 and 3 bytes are needed.
    const uint64_t n = zero != nullptr ? static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - text) : got;
    if (name == nullptr) {
        *length = n + 1;
        return COSRet::OK;
    }
    // When the buffer is too small, length is left as given. The caller learns the size from a
    // call with a null name.
    if (*length < n + 1) return COSRet::BUFFER_TOO_SMALL;
    if (n > 0) memcpy(name, text, n);
    name[n] = '\0';
    *length = n + 1;
    return COSRet::OK;
}
