// Smart-key bindings end to end over scripted replies (skf_fuzz_support.h):
// the list outputs of the application, file and container enumerations, the
// file read's chunk loop, the raw command, the ECC and RSA operations, the
// matched-slot reply the threaded fingerprint families' workers read, and the
// smart keys' device-management family. Every buffer the caller hands in has
// guard bytes behind its room, and a length reported with success fits it.
//
// Input: an operation byte, an argument byte, the caller's room (u16), a run
// (up to 600 bytes) for the operation's own input, then the scripted replies;
// their bodies are APDU answers (data, then SW1 SW2). With the argument's top
// bit the sender's key block is in force.
#include <cstring>
#include <vector>

#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_SKFKeys.h"
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"
#include "line_fuzz_support.h"
#include "skf_fuzz_support.h"

using qvfuzz::Bytes;
using qvfuzz::CheckReported;
using qvfuzz::GuardedRoom;

namespace {

constexpr uint16_t kSkfApp = 1;
constexpr uint16_t kSkfContainer = 2;

// What one operation gets: the binding, its argument, the caller's room and
// the operation's own bytes.
struct SkfCall {
    qvfuzz::SerialSKF& key;
    uint8_t arg;
    GuardedRoom& room;
    const Bytes& ownBytes;
    SKFAPI_SKFSerial& api = key.api;
    void* h = key.h;
    _cosDeviceContext* dc = &key.dc;
    const unsigned char* own = ownBytes.empty() ? nullptr : ownBytes.data();
    uint64_t ownLen = ownBytes.size();

    // The room's buffer, or null (a length query) with the argument's bit 6.
    unsigned char* out() const { return (arg & 0x40) ? nullptr : room.data(); }
};

void SkfLists(const SkfCall& c, uint8_t which) {
    uint64_t length = c.room.room();
    uint32_t ret = 0;
    switch (which % 3) {
    case 0: ret = c.api.enumApplication(c.h, c.dc, c.out(), &length); break;
    case 1: ret = c.api.enumFiles(c.h, c.dc, kSkfApp, c.out(), &length); break;
    default: ret = c.api.enumContainer(c.h, c.dc, kSkfApp, c.out(), &length); break;
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
}

void SkfFile(const SkfCall& c) {
    static const unsigned char kName[] = "file";
    uint64_t length = c.room.room();
    // Up to three chunks of 4096 bytes, offered to a room of any size.
    const uint64_t wanted = (c.arg & 0x3F) * 200u;
    const uint32_t ret = c.api.readFile(c.h, c.dc, kSkfApp, c.arg & 0x07, wanted, kName, 4, c.out(), &length);
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
}

void SkfRaw(const SkfCall& c) {
    uint64_t length = c.room.room();
    static const unsigned char kEmpty = 0;
    const uint32_t ret = c.api.sendCommand(c.h, c.dc, c.own != nullptr ? c.own : &kEmpty, c.ownLen, c.out(), &length);
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
}

void SkfEcc(const SkfCall& c, uint8_t which) {
    const uint32_t bits = (c.arg & 1) ? 256 : 512;
    uint64_t length = c.room.room();
    uint32_t outBits = 0;
    uint16_t handle = 0;
    uint32_t agreement = 0;
    unsigned char kind = 0;
    uint32_t ret = 0;
    switch (which % 10) {
    case 0: ret = c.api.genECCKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, bits, c.out(), &length); break;
    case 1:
        ret = c.api.eccSignData(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 0x03, c.own, c.ownLen / 2, c.own, c.ownLen,
                                &outBits, c.out(), &length);
        break;
    case 2:
        ret = c.api.eccExportSessionKey(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, c.ownLen, c.arg & 1, &outBits,
                                        c.out(), &length, &handle);
        break;
    case 3:
        ret = c.api.eccExportSessionKeyEx(c.h, c.dc, kSkfApp, kSkfContainer, 3, 0x401, c.own, c.ownLen, &outBits,
                                          c.out(), &length);
        break;
    case 4:
        ret = c.api.extECCEncrypt(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, &outBits, c.out(), &length);
        break;
    case 5: ret = c.api.extECCDecrypt(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length); break;
    case 6: ret = c.api.extECCSign(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length); break;
    case 7:
        ret = c.api.generateAgreementDataWithECC(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, c.ownLen, &outBits,
                                                 c.out(), &length, &agreement);
        break;
    case 8:
        ret = c.api.generateAgreementDataAndKeyWithECC(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, bits, c.own, c.ownLen,
                                                       bits, c.own, c.ownLen, c.own, c.ownLen / 2, c.own, c.ownLen / 3,
                                                       &outBits, c.out(), &length, &handle);
        break;
    default:
        ret = c.api.exportPublicKey(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 1, &kind, &outBits, c.out(), &length);
        break;
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
    // The rest answer no buffer of the caller's.
    if ((which % 10) == 9 && (c.arg & 0x20)) {
        (void)c.api.eccVerify(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.own, c.ownLen);
        (void)c.api.generateKeyWithECC(c.h, c.dc, kSkfApp, kSkfContainer, agreement, bits, c.own, c.ownLen, bits, c.own,
                                       c.ownLen, c.own, c.ownLen, &handle);
    }
}

void SkfRsa(const SkfCall& c, uint8_t which) {
    const uint16_t bits = (c.arg & 1) ? 1024 : 2048;
    uint64_t length = c.room.room();
    uint16_t handle = 0;
    uint32_t ret = 0;
    switch (which % 6) {
    case 0: ret = c.api.genRSAKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, bits, c.out(), &length); break;
    case 1:
        ret =
            c.api.RSASignData(c.h, c.dc, kSkfApp, kSkfContainer, c.arg & 0x03, 0x04, c.own, c.ownLen, c.out(), &length);
        break;
    case 2:
        ret =
            c.api.RSAExportSessionKeyEx(c.h, c.dc, kSkfApp, kSkfContainer, 3, bits, c.own, c.ownLen, c.out(), &length);
        break;
    case 3:
        ret = c.api.extRSAPubKeyOperation(c.h, c.dc, bits, c.own, c.ownLen, c.own, c.ownLen, c.out(), &length);
        break;
    case 4: {
        _COSAPI_SKF_RSAPRIVATEKEYBLOB key;
        memset(&key, 0, sizeof(key));
        key.BitLen = bits;
        ret = c.api.extRSAPriKeyOperation(c.h, c.dc, &key, c.own, c.ownLen, c.out(), &length);
        break;
    }
    default:
        (void)c.api.RSAVerify(c.h, c.dc, c.arg & 0x03, 0x04, bits, c.own, c.ownLen, c.own, c.ownLen, c.own, c.ownLen);
        (void)c.api.importRSAKeyPair(c.h, c.dc, kSkfApp, kSkfContainer, 0x401, c.own, static_cast<uint32_t>(c.ownLen),
                                     bits, c.own, static_cast<uint32_t>(c.ownLen));
        return;
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
    (void)handle;
}

// The state the threaded families' workers poll, and the matched slots read
// behind a match.
void SkfMatchedSlots(const SkfCall& c) {
    RecvParser_SKF parser;
    SKFWorkerPort<FPAPI_SKFSerial::RowType> port(&c.key.sender, &parser);
    SModuleMatch match;
    (void)port.pollState(c.h, c.dc, (c.arg & 1) != 0, 0, &match);
    if (match.count > SModuleMatch::kMaxSlots) __builtin_trap();
}

// The smart keys' device-management family: device information, the
// challenge and the pass-through.
void SkfDevice(const SkfCall& c, uint8_t which) {
    DevAPI_SKFSerial device(&c.key.sender);
    void* h = c.h;
    _cosDeviceContext* dc = c.dc;
    unsigned long length = c.room.room();
    uint32_t ret = 0;
    switch (which % 3) {
    case 0: {
        unsigned int mask = 0;
        if (device.getSupportedDevInfo(&mask) != 0) return;
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof(info));
        (void)device.getDeviceInfo(h, dc, (c.arg & 0x20) ? mask : (mask & (0x01010101u * c.arg)), &info);
        return;
    }
    case 1: ret = device.getChallenge(h, dc, c.out(), &length); break;
    default: {
        static const unsigned char kEmpty = 0;
        ret = device.sendCommand(h, dc, c.own != nullptr ? c.own : &kEmpty, static_cast<unsigned long>(c.ownLen),
                                 c.out(), &length);
        break;
    }
    }
    if (c.out() != nullptr) CheckReported(ret, length, c.room.room());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    const uint8_t arg = in.byte();
    GuardedRoom room(in.u16() % 2048);
    const Bytes own = in.run(600);
    qvfuzz::SerialSKF key(in, 6, (arg & 0x80) != 0);
    const SkfCall call{key, arg, room, own};
    switch (op % 7) {
    case 0: SkfLists(call, op >> 3); break;
    case 1: SkfFile(call); break;
    case 2: SkfRaw(call); break;
    case 3: SkfEcc(call, op >> 3); break;
    case 4: SkfRsa(call, op >> 3); break;
    case 5: SkfMatchedSlots(call); break;
    default: SkfDevice(call, op >> 3); break;
    }
    room.Check();
    return 0;
}
