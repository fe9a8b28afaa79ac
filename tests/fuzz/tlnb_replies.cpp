// Fuzz target: the template store's reading operations on the USB packet
// sender, each answered by one reply from the input (a module frame with a
// status byte and data inside a tagged packet, or raw bytes). Input, per
// operation: a selector byte (operation in bits 0-2, bit 3 raw bytes, bit 4
// a null buffer), the buffer's capacity (u16), then the reply's bytes as a run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/TLNBAPI_WBFMOH160FPModule.h"
#include "fake_transport.h"
#include "fuzz_support.h"

namespace {

using qvfuzz::Bytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::QueuedLine line(121);
    BaseAPIEx_WBFKey sender;
    TLNBAPI_WBFMOH160FPModule api(&sender);
    qvfuzz::Input in(data, size);
    _COSAPI_FPRecord record{};
    record.type = COSAPI_FPDATA_INDEX;
    record.index = 7;
    for (int op = 0; op < 16 && !in.empty(); op++) {
        const uint8_t selector = in.byte();
        const uint64_t capacity = in.u16() % 1024;
        const Bytes body = in.run(4096);
        line.Reset();
        line.fake().QueueReply((selector & 0x08) != 0 ? body : qvfuzz::Tagged(qvfuzz::ModuleFrame(body)));
        std::vector<unsigned char> buffer(capacity + 1, 0xEE);
        unsigned char* out = (selector & 0x10) != 0 ? nullptr : buffer.data();
        uint64_t length = capacity;
        uint32_t ret = COSRet::OK;
        switch (selector & 0x07) {
        case 0: ret = api.getTemplate(line.handle(), nullptr, &record, out, &length); break;
        case 1: ret = api.getHash(line.handle(), nullptr, &record, out, &length); break;
        case 2: {
            ret = api.getFingerName(line.handle(), nullptr, &record, reinterpret_cast<char*>(out), &length);
            // The name handed out ends with its only zero byte.
            if (ret == COSRet::OK && out != nullptr &&
                (length == 0 || length > capacity || out[length - 1] != 0 ||
                 strlen(reinterpret_cast<char*>(out)) != length - 1))
                abort();
            break;
        }
        case 3: {
            const unsigned char command[] = {0x01, 0x02};
            ret = api.sendFidoCommand(line.handle(), nullptr, command, sizeof(command), out, &length);
            break;
        }
        default: {
            uint8_t flag = 0xEE;
            ret = api.getMultiFingerFlag(line.handle(), nullptr, &flag);
            if (ret == COSRet::OK && flag > 1) abort();
            break;
        }
        }
        if (ret == COSRet::OK && out != nullptr && length > capacity) abort();
        if (ret != COSRet::OK && length != capacity) abort();  // a refusal leaves the length
        if (buffer[capacity] != 0xEE) abort();                 // nothing past the caller's room
    }
    return 0;
}
