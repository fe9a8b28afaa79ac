// Smart-key bindings end to end over scripted replies (skf_fuzz_support.h):
// the list outputs of the application, file and container enumerations, the
// file read's chunk loop, the raw command, the matched-slot reply the
// threaded fingerprint families' workers read, and the smart keys'
// device-management family (the key operations: skf_key_pairs). Every buffer
// the caller hands in has guard bytes behind its room, and a length reported
// with success fits it.
//
// Input: as RunCallTarget reads it (skf_fuzz_support.h).
#include <cstring>
#include <vector>

#include "COSAPI/commands/RecvParser_SKF.h"
#include "COSAPI/device/DevAPI_SKFKeys.h"
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"
#include "line_fuzz_support.h"
#include "skf_fuzz_support.h"

using qvfuzz::CheckReported;
using qvfuzz::kSkfApp;
using qvfuzz::SkfCall;

namespace {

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
    qvfuzz::RunCallTarget(data, size, [](const SkfCall& call, uint8_t op) {
        switch (op % 5) {
        case 0: SkfLists(call, op >> 3); break;
        case 1: SkfFile(call); break;
        case 2: SkfRaw(call); break;
        case 3: SkfMatchedSlots(call); break;
        default: SkfDevice(call, op >> 3); break;
        }
    });
    return 0;
}
