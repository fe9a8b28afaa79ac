/*
 * Hands each exchange, write and read to HIDReports with a report layout built from the parameter
 * block and a device context that falls back to the block's time-out. One tag byte in the block
 * both marks output reports and filters input reports when enabled. sendCommand holds the named
 * lock made by initCommunicateMutex and passes no retry callback, so a reply is read once. A
 * trailing-read override, set by the one-byte constructor or overrideTrailingRead at any time,
 * replaces the block's byte at each later sendCommand.
 */
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_HIDKey.h"
#include "COSAPI/commands/CmdSet.h"

namespace {

// The call's settings; without a time-out of its own, the block's.
_deviceContext contextOf(const _cosDeviceContext* ctx, const ProtocalParam_HIDKey& p) {
    _deviceContext dc;
    BaseAPIEx::init_devctx(ctx, &dc);
    // Example: a ctx with flag 1 and 500 ms keeps 500 ms; a ctx with flag 0 takes the block's
    // m_timeoutMs.
    if (dc.timeoutFlag == 0) {
        dc.timeoutFlag = 1;
        dc.timeoutMs = p.m_timeoutMs;
    }
    return dc;
}

}  // namespace

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey() {
    m_pCmdProtocal.reset(new CmdProtocal_HIDKey());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

BaseAPIEx_HIDKey::BaseAPIEx_HIDKey(uint8_t trailingRead) : BaseAPIEx_HIDKey() {
    // Runs after the delegated constructor, so framer and key buffers exist first.
    overrideTrailingRead(trailingRead);
}

BaseAPIEx_HIDKey::~BaseAPIEx_HIDKey() = default;

void BaseAPIEx_HIDKey::overrideTrailingRead(uint8_t trailingRead) {
    m_hasTrailingReadOverride = 1;
    m_trailingReadOverride = trailingRead;
}

uint32_t BaseAPIEx_HIDKey::initCommunicateMutex(const char* devName, size_t devNameLen) {
    return m_lock.create(devName, devNameLen);
}

HIDReportFormat BaseAPIEx_HIDKey::reportFormat(const ProtocalParam_HIDKey& p) {
    HIDReportFormat f;
    // A length past its buffer leaves the prefix missing, which the report layer refuses.
    f.sendPrefixLen = p.m_sendPrefixLen;
    f.recvPrefixLen = p.m_recvPrefixLen;
    if (p.m_sendPrefixLen <= ProtocalParam_HIDKey::kPrefixCapacity) f.sendPrefix = p.m_sendPrefix;
    if (p.m_recvPrefixLen <= ProtocalParam_HIDKey::kPrefixCapacity) f.recvPrefix = p.m_recvPrefix;
    f.reportSize = p.m_reportSize;
    // m_tagEnabled 0 turns off both: reports go unmarked and every input report is taken.
    f.marked = f.filtered = p.m_tagEnabled != 0;
    // The same byte is written into output reports and expected at m_tagIndex of input reports.
    f.marker = f.acceptByte = p.m_tag;
    f.acceptIndex = p.m_tagIndex;
    // Any nonzero byte turns the trailing read on.
    f.trailingRead = p.m_trailingRead != 0;
    return f;
}

uint32_t BaseAPIEx_HIDKey::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                      ProtocalParam_HIDKey*, const CmdSet*) {
    // Frames go out only through sendCommand, which ties lock, write, read and unwrap together.
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                     ProtocalParam_HIDKey*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDKey::write_report(void* hDev, const _cosDeviceContext* ctx, const ProtocalParam_HIDKey* param,
                                        const unsigned char* data, uint64_t length) {
    // Goes through the report layer without the named lock.
    if (param == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
    return HIDReports::write(hDev, contextOf(ctx, *param), reportFormat(*param), data, length);
}

uint32_t BaseAPIEx_HIDKey::read_report(void* hDev, const _cosDeviceContext* ctx, const ProtocalParam_HIDKey* param,
                                       unsigned char* out, uint64_t* length) {
    if (param == nullptr || length == nullptr) return COSRet::ARGUMENTBAD;
    return HIDReports::read(hDev, contextOf(ctx, *param), reportFormat(*param), out, length, m_clock);
}

uint32_t BaseAPIEx_HIDKey::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam*, ProtocalParam_HIDKey* param, const CmdSet* cmd,
                                       CmdSet* reply) {
    if (!m_pCmdProtocal || param == nullptr || cmd == nullptr || reply == nullptr) return COSRet::ARGUMENTBAD;
    // Written into the caller's block, so the override is still visible there after the call.
    if (m_hasTrailingReadOverride != 0) param->m_trailingRead = m_trailingReadOverride;
    // nullptr as retry: a reply the report layer refuses is not sent again.
    return HIDReports::exchange(hDev, contextOf(ctx, *param), reportFormat(*param), m_lock, *m_pCmdProtocal, crypt,
                                param, cmd, reply, nullptr, m_clock);
}
