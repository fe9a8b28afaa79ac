// Fuzz target: the match-on-sensor module's connect over the USB packet
// sender: device parameters (0xA1), the IV (0xB1), the session key (0xB5) and
// the signature of the challenge (0xB4), each answered by one reply from the
// input (a module frame with a status byte and data inside a tagged packet,
// or raw bytes). Input: per reply a selector byte (bit 0 raw bytes), then the
// reply's bytes as a run. Checks: a signature never verifies, so the connect
// never succeeds once the key went out; the sender is left plain after any
// failure that follows the key.
//
// With bit 7 of the first selector the plain match-on-sensor family's
// pass-through runs instead of the connect: a command to a caller's room of
// (selector bits 1-6) * 16 bytes, with guard bytes behind it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"
#include "fake_transport.h"
#include "fuzz_support.h"
#include "line_fuzz_support.h"

namespace {

using qvfuzz::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::QueuedLine line(54);
    line.Reset();
    qvfuzz::Input in(data, size);
    const uint8_t first = size > 0 ? data[0] : 0;
    for (int i = 0; i < 4 && !in.empty(); i++) {
        const uint8_t selector = in.byte();
        const Bytes body = in.run(4096);
        line.fake().QueueReply((selector & 0x01) != 0 ? body : qvfuzz::Tagged(qvfuzz::ModuleFrame(body)));
    }
    BaseAPIEx_WBFKey sender;
    if ((first & 0x80) != 0) {
        DevAPI_WBFMOSFPModulePure dev(&sender, 63);
        static const unsigned char kCommand[] = {0xA1, 0x00, 0x00, 0x00};
        qvfuzz::GuardedRoom room(((first >> 1) & 0x3F) * 16u);
        unsigned long length = room.room();
        const uint32_t ret = static_cast<DevAPI&>(dev).sendCommand(
            line.handle(), nullptr, kCommand, static_cast<unsigned long>(sizeof(kCommand)), room.data(), &length);
        qvfuzz::CheckReported(ret, length, room.room());
        room.Check();
        return 0;
    }
    {
        DevAPI_WBFMOSFPModule dev(&sender, 63);
        const unsigned char name[] = "fuzz0";
        const uint32_t ret = dev.initdevice(line.handle(), nullptr, name, sizeof(name));
        // The simulated replies cannot carry a signature under the
        // device-authentication key.
        if (ret == COSRet::OK && sender.m_pCurCryptParam != nullptr) abort();
        if (ret != COSRet::OK && sender.m_pCurCryptParam != nullptr) abort();
        sender.m_pFeature = nullptr;
    }
    return 0;
}
