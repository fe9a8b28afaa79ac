// The serial bindings of the smart-key fuzz targets, on the scripted line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/skf/SKFBindings.h"
#include "fuzz_support.h"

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

}  // namespace qvfuzz
