// Fuzz target: the SPI key's and the USB-to-SPI bridge's replies. Input: a
// selector byte, then the received bytes. Selector bits 0-1: 0 the SPI key
// framer's unwrap, 1 the bridge framer's unwrap, 2 and 3 the SPI key sender's
// hunt and reads over a line carrying the bytes; bit 2 the byte-stream kind
// (else the APDU kind); bit 3 a reply buffer of 1 byte. Bit 4 instead: the
// SPI key sender's header search over the bytes, bits 0-2 plus 1 the length
// of the header searched for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "COSAPI/commands/BaseAPIEx_SPIKey.h"
#include "COSAPI/commands/CmdProtocal_SPIKey.h"
#include "COSAPI/commands/CmdProtocal_USBMockSPI.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_Simplest.h"
#include "COSAPI/commands/ProtocalParam_SPIKey.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const uint8_t* in = data + 1;
    const size_t inLen = size - 1;
    if (selector & 0x10) {
        const uint64_t headerLen = (selector & 0x07) + 1u;
        ProtocalParam_SPIKey param;
        if (headerLen > param.m_recvHeaderLen) return 0;
        uint64_t position = 0;
        uint64_t matched = 0;
        if (BaseAPIEx_SPIKey::input_header_search(param.m_recvHeader, headerLen, in, inLen, &position, &matched) == 0 &&
            (position >= inLen || matched == 0 || matched > inLen - position))
            abort();
        return 0;
    }
    std::unique_ptr<CmdSet> reply;
    if ((selector & 0x03) == 1) {
        reply.reset(new CmdSet_Simplest());
    } else if (selector & 0x04) {
        reply.reset(new CmdSet_BinStream());
    } else {
        reply.reset(new CmdSet_UKeyEx());
    }
    if (reply->resetInData() != 0) return 0;
    if (selector & 0x08) reply->m_inDataLen = 1;

    ProtocalParam_SPIKey param;
    switch (selector & 0x03) {
    case 0: {
        static CmdProtocal_SPIKey framer;
        (void)framer.unwrapCmd(nullptr, reinterpret_cast<ProtocalParam*>(&param), in, inLen, reply.get());
        break;
    }
    case 1: {
        static CmdProtocal_USBMockSPI framer;
        (void)framer.unwrapCmd(nullptr, nullptr, in, inLen, reply.get());
        break;
    }
    default: {
        static qvfuzz::ScriptedLine line;
        static BaseAPIEx_SPIKey sender;
        line.Script({qvfuzz::Bytes(in, in + inLen)});
        param.m_pollIntervalMs = 0;
        param.m_timeoutMs = 1000;
        CmdSet_UKeyEx command;
        if (command.compose(0x80, 0x10, 0x00, 0x00, 0x20) != 0) return 0;
        (void)sender.sendCommand(line.handle(), nullptr, nullptr, nullptr, &param, &command, reply.get());
        break;
    }
    }
    return 0;
}
