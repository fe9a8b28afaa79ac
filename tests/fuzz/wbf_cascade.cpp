// Fuzz target: reassembly of a cascaded reply of the USB packet sender, then
// the framer's unwrap of the joined frame. Input: a mode byte, then packets,
// each a length byte and that many bytes (the last one takes what is left).
//
// Mode bit 0: a frame buffer of 256 bytes. Bit 1: the packets are the
// device's reads instead, one per read, and the sender in cascade mode
// writes a command cut into packets and reads its reply (bit 2: each read
// after the wait for the device's interrupt, which takes a packet too; bit
// 3: an abort written alone first, whose answer the command reads and drops).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"
#include "fake_transport.h"
#include "fuzz_support.h"

namespace {

void ThroughSender(uint8_t mode, const uint8_t* data, size_t size, size_t pos) {
    static qvfuzz::QueuedLine line(121);
    line.Reset();
    while (pos < size) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        line.fake().QueueReply(qvfuzz::Bytes(data + pos, data + pos + n));
        pos += n;
    }
    BaseAPIEx_WBFKey sender;
    sender.set_cascade_communicate(true);
    sender.set_wait_interrupt_before_input((mode & 0x04) != 0);
    // More than two packets' worth of payload.
    unsigned char bytes[120];
    for (size_t i = 0; i < sizeof(bytes); ++i) bytes[i] = static_cast<unsigned char>(i);
    CmdSet_BinStream command;
    CmdSet_BinStream reply;
    if (command.compose(bytes, sizeof(bytes)) != 0 || reply.resetInData() != 0) return;
    ProtocalParam_WBFKey param;
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    if ((mode & 0x08) != 0) (void)sender.sendOutputAlone(line.handle(), &dc, nullptr, nullptr, &param, &command);
    (void)sender.sendCommand(line.handle(), &dc, nullptr, nullptr, &param, &command, &reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CascadeConfig config;
    static CmdProtocal_WBFKey framer;
    if (size > 0 && (data[0] & 0x02) != 0) {
        ThroughSender(data[0], data, size, 1);
        return 0;
    }
    // A small frame buffer reaches the size limit with small inputs.
    const uint64_t capacity = size > 0 && (data[0] & 1) ? 256 : CMDSET_INDATA_SIZE;
    std::unique_ptr<unsigned char[]> frame(new (std::nothrow) unsigned char[CMDSET_INDATA_SIZE]);
    if (!frame) return 0;
    uint64_t frameLen = 0;
    if (BaseAPIEx_WBFKey::startCascadeFrame(config, frame.get(), capacity, &frameLen) != 0) return 0;
    size_t pos = size > 0 ? 1 : 0;
    bool last = false;
    while (pos < size && !last) {
        size_t n = data[pos++];
        if (n > size - pos) n = size - pos;
        if (BaseAPIEx_WBFKey::appendCascadePacket(config, data + pos, n, frame.get(), capacity, &frameLen, &last) != 0)
            return 0;
        pos += n;
    }
    if (!last || BaseAPIEx_WBFKey::finishCascadeFrame(config, frame.get(), frameLen) != 0) return 0;
    CmdSet_BinStream reply;
    if (reply.resetInData() != 0) return 0;
    ProtocalParam_WBFKey param;
    (void)framer.unwrapCmd(nullptr, reinterpret_cast<ProtocalParam*>(&param), frame.get(), frameLen, &reply);
    return 0;
}
