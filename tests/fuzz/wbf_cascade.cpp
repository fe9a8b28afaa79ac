// Fuzz target: reassembly of a cascaded reply of the USB packet sender, then
// the framer's unwrap of the joined frame. Input: packets, each a length byte
// and that many bytes (the last one takes what is left).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/commands/CmdProtocal_WBFKey.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_WBFKey.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const CascadeConfig config;
    static CmdProtocal_WBFKey framer;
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
