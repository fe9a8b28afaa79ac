// Bodies of TestAPI_SModule; included by the source of each family, which
// instantiates them once:
//   template class TestAPI_SModule<XModuleExchange>;
#pragma once

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/TestAPI_SModule.h"

namespace SModuleTest {
// Command bytes of the module. The self-check carries no data; the cipher test takes one selector
// byte from the next enum.
enum : uint8_t {
    CMD_SELF_CHECK = 0x08,
    CMD_CIPHER_TEST = 0xFE,
};
enum : uint8_t {
    CIPHER_TEST_SM2 = 0x00,
    CIPHER_TEST_SM4_ON = 0x01,
    CIPHER_TEST_SM4_OFF = 0x02,
};
}  // namespace SModuleTest

// Any nonzero flag selects the SM4 on test and zero selects the off test. The reply is cleared
// before the send and its data is not used; only Exchange::send's result is returned.
template <class Exchange>
uint32_t TestAPI_SModule<Exchange>::testSM4(void* hDev, void* ctx, uint8_t flag) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    const unsigned char data[1] = {flag != 0 ? SModuleTest::CIPHER_TEST_SM4_ON : SModuleTest::CIPHER_TEST_SM4_OFF};
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    return Exchange::send(this->m_sender, this->m_parser, hDev, ctx, ModuleStep::CipherTest,
                          SModuleTest::CMD_CIPHER_TEST, data, sizeof(data), &reply);
}

template <class Exchange>
uint32_t TestAPI_SModule<Exchange>::testSM2(void* hDev, void* ctx, unsigned char* out, uint64_t* length) {
    uint32_t ret = this->checkReady(length);
    if (ret != COSRet::OK) return ret;
    const unsigned char data[1] = {SModuleTest::CIPHER_TEST_SM2};
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ret = Exchange::send(this->m_sender, this->m_parser, hDev, ctx, ModuleStep::CipherTest,
                         SModuleTest::CMD_CIPHER_TEST, data, sizeof(data), &reply);
    if (ret != COSRet::OK) return ret;
    // A null out makes this a size query: *length gets the reply length. Otherwise
    // BUFFER_TOO_SMALL leaves *length as the capacity.
    if (out == nullptr) {
        *length = reply.m_inDataLen;
        return COSRet::OK;
    }
    if (*length < reply.m_inDataLen) return COSRet::BUFFER_TOO_SMALL;
    if (reply.m_inDataLen != 0) std::memcpy(out, reply.m_inData, reply.m_inDataLen);
    *length = reply.m_inDataLen;
    return COSRet::OK;
}

template <class Exchange>
uint32_t TestAPI_SModule<Exchange>::checkDeviceValid(void* hDev, void* ctx) {
    uint32_t ret = this->checkReady();
    if (ret != COSRet::OK) return ret;
    // Only modules that know the self-check are asked.
    if (ModuleFeatureGates<Exchange>::value) {
        const COSFeature_FPModule* feature = this->m_sender->m_pFeature;
        if (feature == nullptr || !feature->m_selfCheck) return COSRet::OK;
    }
    CmdSet_SModule reply;
    ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    return Exchange::send(this->m_sender, this->m_parser, hDev, ctx, ModuleStep::SelfCheck, SModuleTest::CMD_SELF_CHECK,
                          nullptr, 0, &reply);
}
