// Serial lock-module framer and sender: unwrap of every reply kind, and the
// sender's read of a packet from the line, followed by the confirmation
// code's parser. The first byte picks how the rest becomes the received
// bytes: as they are, with the check bytes put right, or as the content of a
// good lock packet or module reply.
//
// With bit 7 of the first byte the same bytes then answer one operation of
// the serial lock modules' device family, picked by the second byte: the
// version text, the switch to the loader, the firmware erase, the serial
// speed, or the raw pass-through (a prepared lock packet or a byte stream)
// into a caller's room with guard bytes behind it.
#include <cstring>
#include <memory>

#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/CmdProtocal_SerialLockFPModule.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_LockModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_LockModule.h"
#include "COSAPI/device/DevAPI_SerialLock2FPModule.h"
#include "COSAPI/device/DevAPI_SerialLockFPModule.h"
#include "fuzz_support.h"
#include "line_fuzz_support.h"
#include "module_frame_codec.h"

using qvfuzz::Bytes;

namespace {

const uint8_t kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// The check value where the length field puts it: the sum over package id,
// length and content, or the CRC-16 of the content.
void SealCheck(Bytes& in, bool crc) {
    if (in.size() < 11) return;
    const size_t p = (static_cast<size_t>(in[7]) << 8) | in[8];
    if (p < 2 || 9 + p > in.size()) return;
    uint16_t check = 0;
    if (crc) {
        check = qvtest::Crc16Kermit(in.data() + 9, p - 2);
    } else {
        for (size_t i = 6; i < 7 + p; ++i) check = static_cast<uint16_t>(check + in[i]);
    }
    in[7 + p] = static_cast<uint8_t>(check >> 8);
    in[8 + p] = static_cast<uint8_t>(check);
}

std::unique_ptr<CmdSet> NewReply(int kind) {
    switch (kind) {
    case 0: return std::make_unique<CmdSet_LockModule>();
    case 1: return std::make_unique<CmdSet_BinStream>();
    case 2: return std::make_unique<CmdSet_LockModuleBin>();
    default: return std::make_unique<CmdSet_SModule>();
    }
}

void Parse(uint32_t ret, const CmdSet* reply) {
    if (ret != 0) return;
    if (reply->getName() == "CMDSET_LOCKMODULE")
        RecvParser_LockModule::receiveData2COSRet(static_cast<const CmdSet_LockModule*>(reply)->m_cmd);
}

void LockDevice(qvfuzz::ScriptedLine& line, uint8_t which, const Bytes& in) {
    BaseAPIEx_SerialLockFPModule sender;
    DevAPI_SerialLockFPModule lock(&sender);
    DevAPI_SerialLock2FPModule lock2(&sender);
    void* h = line.handle();
    line.Script({in});
    qvfuzz::GuardedRoom room((which >> 3) * 8u);
    unsigned long length = room.room();
    static const unsigned char kCommand[] = {0x01, 0x00, 0x03, 0x0F};
    switch (which % 6) {
    case 0: {
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof(info));
        (void)lock2.getDeviceInfo(h, nullptr, (which & 0x80) ? 0u : COSAPI_DEVINFO_MODULEVERSION, &info);
        break;
    }
    case 1:
        (void)static_cast<DevAPI&>(lock2).toLoader(h, nullptr, 0ul, 0ul, static_cast<unsigned int>(DEVAPI_TOLOADER_V1));
        break;
    case 2: (void)static_cast<DevAPI&>(lock).clearCOS(h, nullptr); break;
    case 3: (void)lock.switchSerialParameter(h, nullptr, 9600u * (which >> 3), 0, 0, 0, 0); break;
    default: {
        DevAPI& dev = (which & 0x80) ? static_cast<DevAPI&>(lock2) : static_cast<DevAPI&>(lock);
        const unsigned int type = (which % 6) == 4 ? 1u : 2u;
        const uint32_t ret = dev.sendCommandEx(h, nullptr, type, kCommand, static_cast<unsigned long>(sizeof(kCommand)),
                                               room.data(), &length);
        qvfuzz::CheckReported(ret, length, room.room());
        break;
    }
    }
    room.Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input input(data, size);
    const uint8_t mode = input.byte();
    const uint8_t id = input.byte();
    Bytes in = input.rest();
    switch (mode & 0x03) {
    case 0: break;
    case 1: SealCheck(in, (mode & 0x04) != 0); break;
    case 2: in = qvfuzz::LockPacket(kAddress, id, in, false); break;
    case 3: in = qvfuzz::EncodeReply(qvfuzz::ReplyKind::LockPacket, in); break;
    }
    const bool withBuffer = (mode & 0x10) == 0;

    CmdProtocal_SerialLockFPModule framer;
    for (int kind = 0; kind < 4; ++kind) {
        std::unique_ptr<CmdSet> reply = NewReply(kind);
        if (withBuffer) reply->resetInData();
        Parse(framer.unwrapCmd(nullptr, nullptr, in.data(), in.size(), reply.get()), reply.get());
    }

    // The same bytes as the line's answer to a command.
    _cosDeviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    CmdSet_LockModule cmd;
    const uint8_t content[1] = {0x00};
    cmd.compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddress, 0x01, content, sizeof(content));
    ProtocalParam_SerialLockFPModule param;
    std::unique_ptr<CmdSet> reply = NewReply((mode >> 5) & 0x03);
    reply->resetInData();
    BaseAPIEx_SerialLockFPModule sender;
    line.Script({in});
    Parse(sender.sendCommand(line.handle(), &ctx, nullptr, nullptr, &param, &cmd, reply.get()), reply.get());
    if ((mode & 0x80) != 0) LockDevice(line, id, in);
    return 0;
}
