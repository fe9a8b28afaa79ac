// Fuzz target: the TF-card key store's and PIN object's reply parsers on the
// CCore sender, each operation answered by replies from the input (reply
// data and status word, as the card sends them). Input, per operation: a
// selector byte (operation in bits 0-3, bit 4 a null buffer), the buffer's
// capacity (u16), then up to four replies as runs; replies an operation
// left unread are dropped before the next.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/secondary/AuthAPI_CCoreTF.h"
#include "COSAPI/secondary/KVRWAPI_CCoreTF.h"
#include "fake_transport.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::QueuedLine line(122);
    BaseAPIEx_CCore sender;
    KVRWAPI_CCoreTF store(&sender);
    AuthAPI_CCoreTF auth(&sender);
    qvfuzz::Input in(data, size);
    const unsigned char id[13] = {};
    const std::vector<unsigned char> payload(4100, 0x42);
    for (int op = 0; op < 16 && !in.empty(); op++) {
        const uint8_t selector = in.byte();
        const uint32_t capacity = in.u16() % 9000;
        line.Reset();
        for (int r = 0; r < 4; ++r) line.fake().QueueReply(in.run(4200));
        std::vector<unsigned char> buffer(capacity + 1, 0xEE);
        unsigned char* out = (selector & 0x10) != 0 ? nullptr : buffer.data();
        uint32_t length = capacity;
        uint32_t value = 0;
        uint64_t count = 0;
        uint8_t state = 0;
        unsigned char loaded[2] = {};
        void* h = line.handle();
        uint32_t ret = COSRet::OK;
        bool output = true;
        switch (selector & 0x0F) {
        case 0: ret = store.getKeyID(h, nullptr, 1, out, &length); break;
        case 1: ret = store.exportPubKey(h, nullptr, 2, out, &length); break;
        case 2: ret = store.whoAmI(h, nullptr, out, &length); break;
        case 3: ret = store.readCert(h, nullptr, 1, out, &length); break;
        case 4: ret = store.encryptWithWorkKey(h, nullptr, payload.data(), 4100, id, out, &length); break;
        case 5: ret = store.decryptWithWorkKey(h, nullptr, payload.data(), 10, id, out, &length); break;
        case 6: ret = store.getFlashID(h, nullptr, out, &length); break;
        case 7: ret = store.getFreeSpaceSize(h, nullptr, &value), output = false; break;
        case 8: ret = store.keyLoaded(h, nullptr, 3, loaded), output = false; break;
        case 9: ret = store.destroySEKey(h, nullptr), output = false; break;
        case 10: ret = auth.getRetryCount(h, nullptr, 0, &count), output = false; break;
        case 11: ret = auth.getPINInitState(h, nullptr, 0, &state), output = false; break;
        default: ret = store.writeCert(h, nullptr, 5, payload.data(), 4100), output = false; break;
        }
        if (output) {
            if (ret == COSRet::OK && out != nullptr && length > capacity) abort();
            if (ret != COSRet::OK && length != capacity) abort();  // a refusal leaves the length
        }
        if (buffer[capacity] != 0xEE) abort();  // nothing past the caller's room
        if (ret == COSRet::OK && (selector & 0x0F) == 7 && value > 0xFFFFFF) abort();
    }
    return 0;
}
