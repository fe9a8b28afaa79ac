// Sender of the HID e-wallet: the reports of the HID key sender
// (HIDReports.h) with a channel byte after the send prefix of each first
// output report, under the device's named lock. A first input report with
// 0xBF at the block's channel index is the device refusing the channel: the
// plain channel byte switches (D0 <-> C0) and the same frame goes once more.
// Every transfer takes the block's time-out.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/HIDReports.h"
#include "COSAPI/commands/ProtocalParam_HIDEWallet.h"

class CmdSet;
struct CmdControlParam;

class BaseAPIEx_HIDEWallet : public BaseAPIEx {
public:
    static constexpr uint8_t kPlainChannel = 0xD0;
    static constexpr uint8_t kOtherPlainChannel = 0xC0;
    // Byte of a first input report by which the device refuses the channel.
    static constexpr unsigned char kRefusal = 0xBF;

    BaseAPIEx_HIDEWallet();
    // Every exchange reads its trailing report or not by this byte, whatever
    // the parameter block says.
    explicit BaseAPIEx_HIDEWallet(uint8_t trailingRead);
    ~BaseAPIEx_HIDEWallet() override;

    // The device's named lock (HIDDeviceLock); every later exchange holds it.
    uint32_t initCommunicateMutex(const char* devName, size_t devNameLen) override;

    // One exchange: frame (encrypted under crypt), write, read, unwrap; once
    // more after a refusal of the channel. The device's status stays in the reply.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_HIDEWallet* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // This sender offers only the whole exchange: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_HIDEWallet* param, const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_HIDEWallet* param, CmdSet* reply);

    // The report layer with the block's settings; the channel byte is the
    // crypt block's when one is given, else the plain one.
    [[nodiscard]] uint32_t write_report(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        const ProtocalParam_HIDEWallet* param, const unsigned char* data,
                                        uint64_t length);
    [[nodiscard]] uint32_t read_report(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const ProtocalParam_HIDEWallet* param, unsigned char* out, uint64_t* length);

    // D0 becomes C0, anything else D0.
    void switchPalinChannelID();

    // The report layout of a block with a channel byte.
    static HIDReportFormat reportFormat(const ProtocalParam_HIDEWallet& param, uint8_t channel);

    // Handle of the named lock; null until initCommunicateMutex.
    void* lockHandle() const { return m_lock.handle(); }

    uint8_t m_hasTrailingReadOverride = 0;
    uint8_t m_trailingReadOverride = 0;
    uint8_t m_plainChannel = kPlainChannel;
    // Block in force for the family's commands (null: plain).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    // The clock the wait for a report is measured on.
    HIDReports::Clock m_clock = CommUtil_GetMonotonicMs;

private:
    uint8_t channelOf(const CmdCryptParam* crypt) const { return crypt != nullptr ? crypt->m_channel : m_plainChannel; }

    HIDDeviceLock m_lock;
};
