/*
 * Hands each exchange, write and read to HIDReports with a report layout built from the parameter
 * block and a channel byte, and a device context whose time-out is always the block's. The channel
 * byte is the crypt block's m_channel when one is given, else m_plainChannel, which starts at D0
 * and stays switched across calls once a refusal flips it. sendCommand passes HIDReports::exchange
 * the named lock made by initCommunicateMutex and a retry callback that flips the plain channel;
 * the split write and read calls pass no lock.
 */
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_HIDEWallet.h"

namespace {

// The call's settings with the block's time-out, always.
_deviceContext contextOf(const _cosDeviceContext* ctx, const ProtocalParam_HIDEWallet& p) {
    _deviceContext dc;
    BaseAPIEx::init_devctx(ctx, &dc);
    // Set unconditionally: a time-out in ctx is overwritten, unlike the HID key sender, which
    // keeps a caller's own.
    dc.timeoutFlag = 1;
    dc.timeoutMs = p.m_timeoutMs;
    return dc;
}

}  // namespace

BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet() {
    m_pCmdProtocal.reset(new CmdProtocal_HIDEWallet());
    (void)m_cmdCryptParam.allocKeyBuffers();
}

// Delegating first builds the framer and key buffers before the override is recorded.
BaseAPIEx_HIDEWallet::BaseAPIEx_HIDEWallet(uint8_t trailingRead) : BaseAPIEx_HIDEWallet() {
    m_hasTrailingReadOverride = 1;
    m_trailingReadOverride = trailingRead;
}

BaseAPIEx_HIDEWallet::~BaseAPIEx_HIDEWallet() = default;

uint32_t BaseAPIEx_HIDEWallet::initCommunicateMutex(const char* devName, size_t devNameLen) {
    return m_lock.create(devName, devNameLen);
}

void BaseAPIEx_HIDEWallet::switchPalinChannelID() {
    // Example: D0, refused once, becomes C0; refused again, back to D0.
    m_plainChannel = m_plainChannel == kPlainChannel ? kOtherPlainChannel : kPlainChannel;
}

HIDReportFormat BaseAPIEx_HIDEWallet::reportFormat(const ProtocalParam_HIDEWallet& p, uint8_t channel) {
    HIDReportFormat f;
    // A length past its buffer leaves the prefix missing, which the report layer refuses.
    f.sendPrefixLen = p.m_sendPrefixLen;
    f.recvPrefixLen = p.m_recvPrefixLen;
    if (p.m_sendPrefixLen <= ProtocalParam_HIDEWallet::kPrefixCapacity) f.sendPrefix = p.m_sendPrefix;
    if (p.m_recvPrefixLen <= ProtocalParam_HIDEWallet::kPrefixCapacity) f.recvPrefix = p.m_recvPrefix;
    f.reportSize = p.m_reportSize;
    // Every report carries the channel byte, and a first input report with 0xBF at m_channelIndex
    // counts as a refusal.
    f.marked = true;
    f.marker = channel;
    f.refusable = true;
    f.refusalIndex = p.m_channelIndex;
    f.refusalByte = kRefusal;
    // Any nonzero byte in the block turns the trailing read on.
    f.trailingRead = p.m_trailingRead != 0;
    return f;
}

uint32_t BaseAPIEx_HIDEWallet::sendOutput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                          ProtocalParam_HIDEWallet*, const CmdSet*) {
    // Frames go out only through sendCommand, where lock, retry and unwrap are tied together.
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::sendInput(void*, const _cosDeviceContext*, const CmdCryptParam*, const CmdControlParam*,
                                         ProtocalParam_HIDEWallet*, CmdSet*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t BaseAPIEx_HIDEWallet::write_report(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                            const ProtocalParam_HIDEWallet* param, const unsigned char* data,
                                            uint64_t length) {
    if (param == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
    // The channel byte is chosen per call, so a switch made by an earlier refusal applies here
    // too.
    return HIDReports::write(hDev, contextOf(ctx, *param), reportFormat(*param, channelOf(crypt)), data, length);
}

uint32_t BaseAPIEx_HIDEWallet::read_report(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const ProtocalParam_HIDEWallet* param, unsigned char* out,
                                           uint64_t* length) {
    // out is passed on unchecked; only the length pointer is required here.
    if (param == nullptr || length == nullptr) return COSRet::ARGUMENTBAD;
    return HIDReports::read(hDev, contextOf(ctx, *param), reportFormat(*param, channelOf(crypt)), out, length, m_clock);
}

uint32_t BaseAPIEx_HIDEWallet::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam*, ProtocalParam_HIDEWallet* param, const CmdSet* cmd,
                                           CmdSet* reply) {
    if (!m_pCmdProtocal || param == nullptr || cmd == nullptr || reply == nullptr) return COSRet::ARGUMENTBAD;
    // Written into the caller's block, so the override is still visible there after the call.
    if (m_hasTrailingReadOverride != 0) param->m_trailingRead = m_trailingReadOverride;
    // A refused channel: the plain channel switches and stays so; a crypt
    // block keeps its own channel byte for the second try.
    const HIDReports::Retry retry = [this, crypt](HIDReportFormat& f) {
        // With a crypt block the plain channel is still flipped, but the marker stays the crypt
        // block's channel byte.
        switchPalinChannelID();
        f.marker = channelOf(crypt);
        return true;
    };
    // The layout is built before the lock is taken, with the channel byte in force at call time.
    return HIDReports::exchange(hDev, contextOf(ctx, *param), reportFormat(*param, channelOf(crypt)), m_lock,
                                *m_pCmdProtocal, crypt, param, cmd, reply, retry, m_clock);
}
