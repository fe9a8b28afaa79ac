#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"

namespace {
enum : uint8_t {
    CMD_SELF_CHECK = 0x08,
    CMD_CIPHER_TEST = 0xFE,
};
enum : uint8_t {
    CIPHER_TEST_SM2 = 0x00,
    CIPHER_TEST_SM4_ON = 0x01,
    CIPHER_TEST_SM4_OFF = 0x02,
};
}  // namespace

TestAPI_SerialFPModule::TestAPI_SerialFPModule(BaseAPIEx_SerialFPModule* sender) : FamilyAPI(sender) {}

TestAPI_SerialFPModule::~TestAPI_SerialFPModule() = default;

uint32_t TestAPI_SerialFPModule::testSM4(void* hDev, void* ctx, uint8_t flag) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    const unsigned char data[1] = {flag != 0 ? CIPHER_TEST_SM4_ON : CIPHER_TEST_SM4_OFF};
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    return SModule_Exchange(m_sender, m_parser, hDev, ctx, 0, CMD_CIPHER_TEST, data, sizeof(data), &reply);
}

uint32_t TestAPI_SerialFPModule::testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length) {
    uint32_t ret = checkReady(length);
    if (ret != COSRet::OK) return ret;
    const unsigned char data[1] = {CIPHER_TEST_SM2};
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = SModule_Exchange(m_sender, m_parser, hDev, ctx, 0, CMD_CIPHER_TEST, data, sizeof(data), &reply);
    if (ret != COSRet::OK) return ret;
    if (out == nullptr) {
        *length = reply.m_inDataLen;
        return COSRet::OK;
    }
    if (*length < reply.m_inDataLen) return COSRet::BUFFER_TOO_SMALL;
    if (reply.m_inDataLen != 0) std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *length = reply.m_inDataLen;
    return COSRet::OK;
}

uint32_t TestAPI_SerialFPModule::checkDeviceValid(void* hDev, void* ctx) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    _cosDeviceContext local;
    ret = SModule_TimeoutContext(ctx, kCheckTimeoutMs, &local);
    if (ret != COSRet::OK) return ret;
    // Only modules that know the self-check are asked.
    if (m_sender->m_pFeature == nullptr || !m_sender->m_pFeature->m_selfCheck) return COSRet::OK;
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    return SModule_Exchange(m_sender, m_parser, hDev, &local, 0, CMD_SELF_CHECK, nullptr, 0, &reply);
}
