// Sender of the USB packet families: frames a command with the packet framer,
// writes it (in cascade mode cut into packets of at most 53 payload bytes),
// reads the reply (cascade packets joined again), optionally after waiting for
// the device's interrupt, and has it unwrapped. Sends and receives each hold a
// lock of their own, so that one thread may send (an abort) while another
// waits for a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"

class CmdSet;
struct CmdControlParam;
class COSFeature_FPModule;

// Layout of cascade packets: header, chunk length (high byte first), chunk.
struct CascadeConfig {
    CascadeConfig();

    std::vector<unsigned char> m_contHeader;  // "KWOD" C1: more packets follow
    uint64_t m_contLenWidth = 2;
    std::vector<unsigned char> m_lastHeader;  // "KWOD" C0: the last packet
    uint64_t m_lastLenWidth = 2;
    uint64_t m_chunkSize = 53;
};

class BaseAPIEx_WBFKey : public BaseAPIEx {
public:
    // Attempts of one exchange while the read fails with COMMUNICATE_FAIL.
    static constexpr int kMaxAttempts = 4;

    BaseAPIEx_WBFKey();
    // pauseMs: slept after each successful sendOutput and sendInput.
    explicit BaseAPIEx_WBFKey(unsigned long pauseMs);
    ~BaseAPIEx_WBFKey() override;

    void set_cascade_communicate(bool on);
    void set_wait_interrupt_before_input(bool on);

    // Frames and writes one command; then the block's write delay (under the
    // send lock) and the pause.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_WBFKey* param, const CmdSet* cmd);
    // Reads one reply and unwraps it into reply; the pause after a good unwrap.
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_WBFKey* param, CmdSet* reply);
    // A write whose answer nobody reads (an abort sent alone): the next
    // sendCommand first reads that answer (bounded by kStaleReadMs) and drops it.
    [[nodiscard]] uint32_t sendOutputAlone(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* ctrl, ProtocalParam_WBFKey* param, const CmdSet* cmd);
    static constexpr uint64_t kStaleReadMs = 1000;
    // sendOutput and sendInput, again (4 attempts in all) while the read
    // answers COMMUNICATE_FAIL. The device's status stays in the reply.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_WBFKey* param, const CmdSet* cmd,
                                       CmdSet* reply);

    // Reassembly of a cascaded reply into frame (capacity bytes): start writes
    // the lead of a frame with the last header; each packet's bytes after its
    // own lead are appended (*last once the last packet is in); finish writes
    // the payload length into the lead. A packet with neither header, or
    // shorter than its lead, is RECEIVE_DATA_INVALID; a frame that would pass
    // capacity is BUFFER_TOO_SMALL as soon as it would; a payload that the
    // length field cannot hold is RECEIVE_DATA_INVALID.
    [[nodiscard]] static uint32_t startCascadeFrame(const CascadeConfig& config, unsigned char* frame,
                                                    uint64_t capacity, uint64_t* frameLen);
    [[nodiscard]] static uint32_t appendCascadePacket(const CascadeConfig& config, const unsigned char* packet,
                                                      uint64_t packetLen, unsigned char* frame, uint64_t capacity,
                                                      uint64_t* frameLen, bool* last);
    [[nodiscard]] static uint32_t finishCascadeFrame(const CascadeConfig& config, unsigned char* frame,
                                                     uint64_t frameLen);

    CascadeConfig m_cascadeConfig;
    bool m_cascade = false;
    bool m_waitInterrupt = false;
    // Block in force for the API objects' commands (null: plain frames).
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes.
    CmdCryptParam m_cmdCryptParam;
    // The module's feature record, set by the device-management object.
    COSFeature_FPModule* m_pFeature = nullptr;
    uint64_t m_pauseMs = 0;

private:
    // Cuts a wrapped frame into cascade packets, all built before any is sent.
    [[nodiscard]] uint32_t cutIntoPackets(const unsigned char* frame, uint64_t frameLen,
                                          SecretBytes& packets, std::vector<uint64_t>& sizes) const;
    // The reads mark what they fill in their buffers.
    [[nodiscard]] uint32_t readCascade(void* hDev, _deviceContext* dc, FrameBuffer& frame, uint64_t* frameLen);
    [[nodiscard]] uint32_t waitAndRead(void* hDev, _deviceContext* dc, FrameBuffer& buf, uint64_t* length);
    void dropStaleAnswer(void* hDev, const _cosDeviceContext* ctx);

    std::recursive_mutex m_sendMutex;
    std::recursive_mutex m_recvMutex;
    std::atomic<bool> m_staleAnswer{false};  // an answer nobody asked for waits on the bus
};
