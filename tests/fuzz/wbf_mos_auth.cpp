// Fuzz target: the match-on-sensor module's connect over the USB packet
// sender: device parameters (0xA1), the IV (0xB1), the session key (0xB5) and
// the signature of the challenge (0xB4), each answered by one reply from the
// input (a module frame with a status byte and data inside a tagged packet,
// or raw bytes). Input: per reply a selector byte (bit 0 raw bytes), then the
// reply's bytes as a run. Checks: a signature never verifies, so the connect
// never succeeds once the key went out; the sender is left plain after any
// failure that follows the key.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"
#include "fake_transport.h"
#include "fuzz_support.h"

namespace {

using qvfuzz::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::QueuedLine line(54);
    line.Reset();
    qvfuzz::Input in(data, size);
    for (int i = 0; i < 4 && !in.empty(); i++) {
        const uint8_t selector = in.byte();
        const Bytes body = in.run(4096);
        line.fake().QueueReply((selector & 0x01) != 0 ? body : qvfuzz::Tagged(qvfuzz::ModuleFrame(body)));
    }
    BaseAPIEx_WBFKey sender;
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
