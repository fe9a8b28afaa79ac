// Sender of the SPI key: writes one tagged frame (CmdProtocal_SPIKey) in one
// transfer and reads the reply in pieces: it hunts for the reply header one
// byte per read, pausing the block's poll interval before each read while no
// header byte has matched, until the block's budget is spent; then reads the
// length field and exactly the payload it announces, and has the frame
// unwrapped. Sends and receives each hold a lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"

class CmdSet;
struct CmdControlParam;

class BaseAPIEx_SPIKey : public BaseAPIEx {
public:
    BaseAPIEx_SPIKey();
    // pauseMs: slept after each successful sendInput, still holding the receive lock.
    explicit BaseAPIEx_SPIKey(unsigned long pauseMs);
    ~BaseAPIEx_SPIKey() override;

    // Frames and writes one command.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_SPIKey* param, const CmdSet* cmd);
    // Hunts for the reply, reads it and unwraps it into reply: DEV_TIMEOUT
    // when no whole header came within the block's budget (counted from the
    // call), RECEIVE_DATA_INVALID when the length or the payload read brings
    // another count than asked.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_SPIKey* param, CmdSet* reply);
    // sendOutput, then sendInput; no retry.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_SPIKey* param, const CmdSet* cmd,
                                       CmdSet* reply);

    // Block in force for the API objects' commands (this framer never reads it).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    uint64_t m_pauseMs = 0;

    // Widest length field a reply may announce.
    static constexpr uint64_t kMaxLengthWidth = 8;

    // The first position in buffer at which the header begins; a header cut
    // off by the buffer's end matches with its first bytes. Writes the
    // position and the matched length (the header length, or what is left of
    // the buffer). DEV_DATA_NOT_FOUND without a match or for an empty buffer,
    // ARGUMENTBAD for a null pointer or an empty header. The hunt of sendInput
    // goes byte by byte and does not use it.
    [[nodiscard]] static uint32_t input_header_search(const unsigned char* header, uint64_t headerLen,
                                                      const unsigned char* buffer, uint64_t bufferLen,
                                                      uint64_t* position, uint64_t* matched);

protected:
    // The clock of the hunt's budget (milliseconds, monotonic).
    uint64_t (*m_clock)() = CommUtil_GetMonotonicMs;

private:
    // The hunt: the whole receive header into m_input.
    [[nodiscard]] uint32_t huntHeader(void* hDev, _deviceContext* dc, const ProtocalParam_SPIKey& param,
                                      uint64_t start);

    std::recursive_mutex m_sendMutex;
    std::recursive_mutex m_recvMutex;
    FrameBuffer m_input;  // the reply being read; cleared when its read ends
};
