// Framing plus unwrapping of one module command (plain and SM4-CBC) and the
// CRC-16 throughput.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/CmdProtocal_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/FrameBuffer.h"

namespace {

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const unsigned char kIv[16] = {0};

// Wraps a command with `dataLen` bytes of data and unwraps the frame again
// as a reply (the same shape: one leading byte, then the data).
void FrameRoundTrip(benchmark::State& state, bool encrypted) {
    const size_t dataLen = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> data(dataLen, 0x5A);
    CmdProtocal_SerialFPModule framer;
    CmdCryptParam crypt;
    crypt.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kKey, sizeof(kKey), kIv, sizeof(kIv));
    const CmdCryptParam* block = encrypted ? &crypt : nullptr;

    CmdSet_SModule cmd;
    cmd.compose(0x31, dataLen > 0 ? data.data() : nullptr, dataLen);
    CmdSet_SModule reply;
    reply.resetInData();
    std::vector<unsigned char> frame(CMDSET_INDATA_SIZE);

    for (auto _ : state) {
        uint64_t len = frame.size();
        if (framer.wrapCmd(block, nullptr, &cmd, frame.data(), &len) != COSRet::OK) {
            state.SkipWithError("wrap failed");
            break;
        }
        reply.m_inDataLen = CMDSET_INDATA_SIZE;
        if (framer.unwrapCmd(block, nullptr, frame.data(), len, &reply) != COSRet::OK) {
            state.SkipWithError("unwrap failed");
            break;
        }
        benchmark::DoNotOptimize(reply.m_status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dataLen + 1));
}

void BM_FrameRoundTripPlain(benchmark::State& state) {
    FrameRoundTrip(state, false);
}

void BM_FrameRoundTripEncrypted(benchmark::State& state) {
    FrameRoundTrip(state, true);
}

void BM_Crc16(benchmark::State& state) {
    std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)));
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 31 + 7);
    for (auto _ : state) benchmark::DoNotOptimize(CmdProtocal::crc16_calc(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One exchange's frame buffer: the frame written, marked and cleared; the
// last argument leaves it unmarked (the whole buffer is cleared).
void BM_FrameBufferClear(benchmark::State& state) {
    const uint64_t used = static_cast<uint64_t>(state.range(0));
    FrameBuffer buf;
    if (!buf.alloc()) {
        state.SkipWithError("no memory");
        return;
    }
    for (auto _ : state) {
        unsigned char* p = buf.get();
        memset(p, 0x5A, used > 0 ? used : 1);
        if (used > 0) buf.used(used);
        buf.wipe();
        benchmark::ClobberMemory();
    }
}

}  // namespace

// 0: a command without data (such as abort F2); 32: a typical short command;
// 4096: a template-sized transfer.
BENCHMARK(BM_FrameRoundTripPlain)->Arg(0)->Arg(32)->Arg(4096);
BENCHMARK(BM_FrameRoundTripEncrypted)->Arg(0)->Arg(32)->Arg(4096);
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(65536);
// 32 bytes used, a template-sized frame, and an unmarked buffer (0).
BENCHMARK(BM_FrameBufferClear)->Arg(32)->Arg(4096)->Arg(0);
