// The serial bindings of the smart-key fuzz targets, on the scripted line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/skf/SKFBindings.h"
#include "fuzz_support.h"
#include "line_fuzz_support.h"

namespace qvfuzz {

// A binding (Api) over its sender and a context of 10 ms, on the process's
// scripted line, whose replies are the rest of the input (up to maxReplies).
// With keyBlock the sender's key block (kSm4Key, kSm4Iv) is in force, so the
// frames of the operations that pass it on go encrypted.
template <class Api>
struct SerialBinding {
    SerialBinding(Input& in, size_t maxReplies, bool keyBlock) {
        line.Script(NextReplies(in, maxReplies));
        if (keyBlock) UseTestKeyBlock(sender);
    }
    SerialBinding(const SerialBinding&) = delete;
    SerialBinding& operator=(const SerialBinding&) = delete;

    static ScriptedLine& Line() {
        static ScriptedLine line;
        return line;
    }

    ScriptedLine& line = Line();
    void* const h = line.handle();
    BaseAPIEx_SerialFPModule sender;
    Api api{&sender};
    _cosDeviceContext dc = TimedContext(10);
};

using SerialSKF = SerialBinding<SKFAPI_SKFSerial>;

// A target of the record parsers and the binding's queries. Input: an
// operation byte, a run (up to 1024 bytes) for parse, then up to four
// scripted replies; with the operation's top bit the sender's key block is in
// force. operate runs the operation on the binding.
template <class Parse, class Operate>
void RunRecordTarget(const uint8_t* data, size_t size, Parse parse, Operate operate) {
    Input in(data, size);
    const uint8_t op = in.byte();
    parse(in.run(1024));
    SerialSKF key(in, 4, (op & 0x80) != 0);
    operate(key, op);
}

constexpr uint16_t kSkfApp = 1;
constexpr uint16_t kSkfContainer = 2;

// What one operation of a call target gets: the binding, its argument, the
// caller's room and the operation's own bytes.
struct SkfCall {
    SerialSKF& key;
    uint8_t arg;
    GuardedRoom& room;
    const Bytes& ownBytes;
    SKFAPI_SKFSerial& api = key.api;
    void* h = key.h;
    _cosDeviceContext* dc = &key.dc;
    const unsigned char* own = ownBytes.empty() ? nullptr : ownBytes.data();
    uint64_t ownLen = ownBytes.size();

    // n, or the operation's own bytes where they are fewer.
    uint64_t fit(uint64_t n) const { return n < ownLen ? n : ownLen; }

    // The room's buffer, or null (a length query) with the argument's bit 6.
    unsigned char* out() const { return (arg & 0x40) ? nullptr : room.data(); }
};

// A target of the binding's operations with outputs. Input: an operation
// byte, an argument byte, the caller's room (u16, below 2048), a run (up to
// 600 bytes) for the operation's own input, then up to six scripted replies;
// their bodies are APDU answers (data, then SW1 SW2). With the argument's
// top bit the sender's key block is in force. run(call, op) runs the
// operation; the room's guard bytes are checked after it.
template <class Run>
void RunCallTarget(const uint8_t* data, size_t size, Run run) {
    Input in(data, size);
    const uint8_t op = in.byte();
    const uint8_t arg = in.byte();
    GuardedRoom room(in.u16() % 2048);
    const Bytes own = in.run(600);
    SerialSKF key(in, 6, (arg & 0x80) != 0);
    run(SkfCall{key, arg, room, own}, op);
    room.Check();
}

}  // namespace qvfuzz
