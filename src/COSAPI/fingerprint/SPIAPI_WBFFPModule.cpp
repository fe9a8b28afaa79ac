/*
 * Implements the USB-to-SPI bridge on the bridge's sender. Reset and chip select go through
 * writeOnly, a single sendOutput whose answer is never read. Write, read and interrupt level go
 * through exchange, which writes, reads the answer into a reply and maps its status byte. Each
 * public call checks the sender before building its request.
 */
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/ProtocalParam_USBMockSPI.h"

SPIAPI_WBFFPModule::SPIAPI_WBFFPModule(BaseAPIEx_USBMockSPI* sender) : FamilyAPI(sender) {}

SPIAPI_WBFFPModule::~SPIAPI_WBFFPModule() = default;

uint32_t SPIAPI_WBFFPModule::writeOnly(void* hDev, void* ctx, uint8_t cmd) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    CmdSet_Simplest request;
    (void)request.compose(cmd);
    ProtocalParam_USBMockSPI param;
    return m_sender->sendOutput(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &request);
}

// Callers have already checked the sender. A failed write returns before any read is attempted.
uint32_t SPIAPI_WBFFPModule::exchange(void* hDev, void* ctx, const CmdSet_Simplest& request, CmdSet_Simplest* reply) {
    const _cosDeviceContext* c = static_cast<const _cosDeviceContext*>(ctx);
    ProtocalParam_USBMockSPI param;
    uint32_t ret = m_sender->sendOutput(hDev, c, nullptr, nullptr, &param, &request);
    if (ret != COSRet::OK) return ret;
    // The reply is prepared for its data before the read fills it.
    ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_USBMockSPI readParam;
    ret = m_sender->sendInput(hDev, c, nullptr, nullptr, &readParam, reply);
    if (ret != COSRet::OK) return ret;
    // Even when the transfer succeeds, the result is the device's status byte mapped to a COS
    // code.
    return RecvParser_Simplest::receiveData2COSRet(reply->m_status);
}

uint32_t SPIAPI_WBFFPModule::sensorSetReset(void* hDev, void* ctx, uint8_t level) {
    // Any nonzero level selects the high command, so level 5 sends kResetHigh.
    return writeOnly(hDev, ctx, level != 0 ? kResetHigh : kResetLow);
}

uint32_t SPIAPI_WBFFPModule::setCS(void* hDev, void* ctx, uint8_t level) {
    return writeOnly(hDev, ctx, level != 0 ? kSelectHigh : kSelectLow);
}

uint32_t SPIAPI_WBFFPModule::spiWrite(void* hDev, void* ctx, const unsigned char* data, uint64_t length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    CmdSet_Simplest request;
    ret = request.compose(kWrite, data, length);
    if (ret != COSRet::OK) return ret;
    CmdSet_Simplest reply;
    return exchange(hDev, ctx, request, &reply);
}

uint32_t SPIAPI_WBFFPModule::spiRead(void* hDev, void* ctx, unsigned char* data, uint64_t* length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_Simplest request;
    (void)request.compose(kRead, *length);
    CmdSet_Simplest reply;
    ret = exchange(hDev, ctx, request, &reply);
    if (ret != COSRet::OK) return ret;
    // With a null buffer the read still happens and only the count is reported: *length 16 and 10
    // bytes received leaves *length 10.
    if (data != nullptr) {
        // An oversized reply returns before *length is written, so the caller's count stays as it
        // was.
        if (reply.m_inDataLen > *length) return COSRet::BUFFER_TOO_SMALL;
        if (reply.m_inDataLen > 0) memcpy(data, reply.m_inData, reply.m_inDataLen);
    }
    *length = reply.m_inDataLen;
    return COSRet::OK;
}

uint32_t SPIAPI_WBFFPModule::getIntLevel(void* hDev, void* ctx, uint8_t* level) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (level == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_Simplest request;
    (void)request.compose(kIntLevel, uint64_t(1));
    CmdSet_Simplest reply;
    ret = exchange(hDev, ctx, request, &reply);
    if (ret != COSRet::OK) return ret;
    // An empty answer is RECEIVE_DATA_INVALID; bytes after the first are ignored.
    if (reply.m_inDataLen < 1) return COSRet::RECEIVE_DATA_INVALID;
    *level = reply.m_inData[0];
    return COSRet::OK;
}
