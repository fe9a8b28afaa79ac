// Smart-key fingerprint replies behind the serial family's exchanges: the
// state byte, the matched records, the record list and the user id, each
// command answered by the next scripted reply (fuzz_support.h); and the
// threaded family's enrolment and verification, whose worker polls the
// state until the script runs out, then the state calls that collect what
// the worker left (the matched records read from the key), on the serial
// sender and on the USB packet sender.
//
// Input: an operation byte, then the replies; their bodies are APDU answers
// (data, then SW1 SW2). Operations 6 and 7 (modulo 8) take the packet
// sender's replies (ThreadedPacket), the rest scripted ones.
#include <thread>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/fingerprint/FPAPI_SKFAdv.h"
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "fake_transport.h"
#include "skf_fuzz_support.h"

namespace {

struct FPOutputs {
    // Records of both kinds: bit 6 asks for data records.
    explicit FPOutputs(uint8_t op) {
        const int kind = (op & 0x40) ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
        for (int i = 0; i < 4; ++i) {
            records[i].type = kind;
            results[i].record.type = kind;
        }
    }
    ~FPOutputs() {
        for (int i = 0; i < 4; ++i) {
            COSAPI_FreeFPRecord(&records[i]);
            COSAPI_FreeFPRecord(&results[i].record);
        }
    }
    FPOutputs(const FPOutputs&) = delete;
    FPOutputs& operator=(const FPOutputs&) = delete;

    _COSAPI_FPRecord records[4] = {};
    _COSAPI_VerifyFPResult results[4] = {};
};

// The threaded family: a started enrolment or verification (by index with
// bit 7), its worker run to its end, then the state calls.
template <class FP>
void RunThreaded(FP& fp, void* h, _cosDeviceContext& dc, uint8_t op) {
    FPOutputs out(op);
    uint64_t count = (op >> 2) % 5;
    if (op % 2 == 0) {
        const uint32_t started =
            (op & 0x80) ? fp.verifyFP(h, &dc, static_cast<uint16_t>(1)) : fp.verifyFP(h, &dc, nullptr);
        // The script runs out: the worker ends on the silent line.
        while (started == COSRet::OK && fp.verifyWorkerRunning()) std::this_thread::yield();
        const uint32_t ret = fp.getVerifyFPState(h, &dc, nullptr, (op & 0x20) ? out.results : nullptr, &count);
        if (ret == COSRet::OK && (op & 0x20) && count > 4) __builtin_trap();
    } else {
        _COSAPI_EnrollFPMessage message{};
        const uint32_t started = fp.enrollFP(h, &dc, &message);
        while (started == COSRet::OK && fp.enrollWorkerRunning()) std::this_thread::yield();
        (void)fp.getEnrollFPState(h, &dc, nullptr, &out.records[0]);
        (void)fp.abortFP(h, &dc);
    }
}

// On the serial sender, over the scripted line.
void ThreadedSerial(qvfuzz::Input& in, uint8_t op) {
    qvfuzz::SerialBinding<FPAPI_SKFAdvSerial> key(in, 8, false);
    RunThreaded(key.api, key.h, key.dc, op);
}

// On the USB packet sender: each reply a kind byte (bit 0: the body as it
// is, else inside a tagged packet) and the body as a run, one per read.
void ThreadedPacket(qvfuzz::Input& in, uint8_t op) {
    static qvfuzz::QueuedLine line(54);
    line.Reset();
    for (int i = 0; i < 8 && !in.empty(); ++i) {
        const uint8_t kind = in.byte();
        const qvfuzz::Bytes body = in.run(4096);
        line.fake().QueueReply((kind & 1) != 0 ? body : qvfuzz::Tagged(body));
    }
    BaseAPIEx_WBFKey sender;
    FPAPI_SKFAdvUKey fp(&sender);
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    RunThreaded(fp, line.handle(), dc, op);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    if (op % 8 >= 6) {
        ThreadedPacket(in, op);
        return 0;
    }
    if (op % 8 >= 4) {
        ThreadedSerial(in, op);
        return 0;
    }
    qvfuzz::SerialBinding<FPAPI_SKFSerial> key(in, 5, false);
    FPAPI_SKFSerial& fp = key.api;
    _cosDeviceContext& dc = key.dc;
    FPOutputs out(op);
    uint64_t count = (op >> 2) % 5;
    unsigned char id[32];
    switch (op % 8) {
    case 0: (void)fp.getEnrollFPState(key.h, &dc, nullptr, &out.records[0]); break;
    case 1: (void)fp.getVerifyFPState(key.h, &dc, nullptr, (op & 0x80) ? out.results : nullptr, &count); break;
    case 2: (void)fp.getFPList(key.h, &dc, (op & 0x80) ? out.records : nullptr, &count); break;
    default: (void)fp.getUserID(key.h, &dc, 0, id); break;
    }
    return 0;
}
