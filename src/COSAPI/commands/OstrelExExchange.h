// One extended Ostrel command of the fingerprint disks over their sender (the
// mass-storage CDB sender or the magic-header sender), with the sender's
// default parameter block, no key block and no control block: compose,
// prepare the reply, send, map the class and status bytes.
#pragma once

#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/CmdSet_OstrelEx.h"
#include "COSAPI/commands/RecvParser_OstrelEx.h"

// The parameter block each sender takes.
template <class Sender>
struct OstrelExParam;
template <>
struct OstrelExParam<BaseAPIEx_CommMassEx> {
    using type = ProtocalParam_CommMassEx;
};
template <>
struct OstrelExParam<BaseAPIEx_DiskQX206> {
    using type = ProtocalParam_DiskQX206;
};

// The class and status bytes of a reply as a COS code.
inline uint32_t OstrelEx_Map(const CmdSet_OstrelEx& reply) {
    return RecvParser_OstrelEx::receiveData2COSRet(reply.m_class, reply.m_status);
}

// The command c1 c2 c3 with data (null and 0 for none) as the sender's whole
// exchange into reply; the mapped status unless mapped is false.
template <class Sender>
[[nodiscard]] uint32_t OstrelEx_Command(Sender* sender, void* hDev, void* ctx, uint8_t c1, uint8_t c2, uint8_t c3,
                                        const unsigned char* data, uint64_t length, CmdSet_OstrelEx* reply,
                                        bool mapped = true) {
    CmdSet_OstrelEx cmd;
    uint32_t ret = cmd.compose(c1, c2, c3, data, length);
    if (ret != COSRet::OK) return ret;
    ret = reply->resetInData();
    if (ret != COSRet::OK) return ret;
    typename OstrelExParam<Sender>::type param{};
    ret = sender->sendCommand(hDev, static_cast<const _cosDeviceContext*>(ctx), nullptr, nullptr, &param, &cmd, reply);
    if (ret != COSRet::OK || !mapped) return ret;
    return OstrelEx_Map(*reply);
}
