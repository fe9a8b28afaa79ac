// One module exchange over a pseudo-terminal with the simulated module on its
// far side: CPU of the calling thread for the sender's exchange (plain and
// SM4) against the bare write/poll/read of the same frames, and the record
// loader's share of the wire rate at 115,200 baud.
//
// The CPU column is the calling thread's; the module runs on a thread of its
// own. Each exchange waits for the module, so the counts are fixed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "fake_tty.h"
#include "module_frame_codec.h"
#include "sim_pty_fixture.h"
#include "simmodule/loader.h"
#include "simmodule/sim_module.h"

namespace {

namespace sim = qvtest::sim;

// Minor page faults of the calling thread so far.
long ThreadFaults() {
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
}

void ReportFaults(benchmark::State& state, long since) {
    state.counters["faults_per_exchange"] =
        benchmark::Counter(static_cast<double>(ThreadFaults() - since), benchmark::Counter::kAvgIterations);
}
using qvtest::Bytes;

constexpr uint8_t kCmd = 0x31;
constexpr int kExchanges = 400;
constexpr uint32_t kWireBaud = 115200;
// The module's pause after a write and after a reply (the sender's own).
constexpr int kModulePauseMs = BaseAPIEx_SerialFPModule::kPauseMs;

// A reply of the size of a state poll's: status and four bytes.
sim::Reply Answer(sim::State&, const sim::Request&) {
    return sim::Reply::Ok({0x01, 0x02, 0x03, 0x04});
}

// The simulated module and the port opened through the device I/O registry.
struct Line {
    sim::SimModule module;
    void* hDev = nullptr;
    _cosDeviceContext ctx = qvtest::SerialModuleContext(1000);
    std::string why;

    bool Open(bool encrypted, uint32_t wireBaud = 0) {
        module.SetHandler(kCmd, Answer);
        sim::Options options;
        options.wireBaud = wireBaud;
        if (encrypted) {
            options.key = qvtest::kTestKey;
            options.iv = qvtest::kTestIv;
        }
        if (!module.Start(options, &why)) return false;
        const _DEVIO_ENUM_ELEMENT element = qvtest::SerialElement(module.PortPath());
        if (DeviceIo_Connect_Ex(&element, &ctx, &hDev) != DevIoRet::OK) {
            why = "connect";
            return false;
        }
        return true;
    }

    ~Line() {
        if (hDev != nullptr) (void)DeviceIo_DisConnect_Ex(hDev, nullptr);
        module.Stop();
    }
};

// The sender on the line, with the key block in force when encrypted.
struct SenderSide {
    BaseAPIEx_SerialFPModule sender;
    CmdCryptParam* crypt = nullptr;
    ProtocalParam_SerialFPModule param;
    CmdSet_SModule cmd;
    CmdSet_SModule reply;

    bool Prepare(bool encrypted) {
        if (encrypted) {
            sender.m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, qvtest::kTestKey.data(),
                                              qvtest::kTestKey.size(), qvtest::kTestIv.data(), qvtest::kTestIv.size());
            crypt = &sender.m_cmdCryptParam;
        }
        return cmd.compose(kCmd, nullptr, 0) == COSRet::OK && reply.resetInData() == COSRet::OK;
    }

    bool Exchange(Line& line) {
        reply.m_inDataLen = CMDSET_INDATA_SIZE;
        return sender.sendCommand(line.hDev, &line.ctx, crypt, nullptr, &param, &cmd, &reply) == COSRet::OK &&
               reply.m_inDataLen == 4;
    }
};

// The same frames written, polled for and read by hand on a descriptor of
// its own on the same port; with pauses, at the module's timing as the
// sender keeps it.
struct BarePort {
    int fd = -1;
    Bytes request;
    std::vector<unsigned char> in;

    bool Open(const std::string& path, bool encrypted) {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        struct termios tio;
        if (fd < 0 || tcgetattr(fd, &tio) != 0) return false;
        cfmakeraw(&tio);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
        const Bytes body = {kCmd};
        request = encrypted ? qvtest::EncryptedFrame(body) : qvtest::EncodeFrame(body);
        Bytes expected;
        if (!qvtest::EncodeMessage({0x00, 0x01, 0x02, 0x03, 0x04}, encrypted ? qvtest::kTestKey : Bytes(),
                                   qvtest::kTestIv, &expected))
            return false;
        in.resize(expected.size());
        return true;
    }

    bool Exchange(bool pauses) {
        if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
        if (pauses) CommUtil_Sleep(kModulePauseMs);
        size_t got = 0;
        while (got < in.size()) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            ssize_t n = read(fd, in.data() + got, in.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (pauses) CommUtil_Sleep(kModulePauseMs);
        return got == in.size();
    }

    ~BarePort() {
        if (fd >= 0) close(fd);
    }
};

double ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

void Exchange(benchmark::State& state, bool encrypted) {
    Line line;
    SenderSide side;
    if (!line.Open(encrypted) || !side.Prepare(encrypted)) {
        state.SkipWithError(line.why.empty() ? "command" : line.why.c_str());
        return;
    }
    const long faults = ThreadFaults();
    for (auto _ : state) {
        if (!side.Exchange(line)) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    ReportFaults(state, faults);
}

void Floor(benchmark::State& state, bool encrypted) {
    const bool pauses = state.range(0) != 0;
    Line line;
    BarePort bare;
    if (!line.Open(encrypted) || !bare.Open(line.module.PortPath(), encrypted)) {
        state.SkipWithError(line.why.empty() ? "port" : line.why.c_str());
        return;
    }
    const long faults = ThreadFaults();
    for (auto _ : state) {
        if (!bare.Exchange(pauses)) {
            state.SkipWithError("bare exchange failed");
            break;
        }
    }
    ReportFaults(state, faults);
}

// The sender's exchange and the bare one in turn on the same port, each timed
// on the thread's CPU clock: both see the same load, so their ratio holds
// better than that of two runs.
void Paired(benchmark::State& state, bool encrypted) {
    Line line;
    SenderSide side;
    BarePort bare;
    if (!line.Open(encrypted) || !side.Prepare(encrypted) || !bare.Open(line.module.PortPath(), encrypted)) {
        state.SkipWithError(line.why.empty() ? "port" : line.why.c_str());
        return;
    }
    double senderUs = 0;
    double bareUs = 0;
    for (auto _ : state) {
        const double t0 = ThreadCpuUs();
        const bool ok = side.Exchange(line);
        const double t1 = ThreadCpuUs();
        const bool bareOk = bare.Exchange(true);
        const double t2 = ThreadCpuUs();
        if (!ok || !bareOk) {
            state.SkipWithError("exchange failed");
            break;
        }
        senderUs += t1 - t0;
        bareUs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["sender_cpu_us"] = senderUs / n;
    state.counters["bare_cpu_us"] = bareUs / n;
    state.counters["ratio"] = bareUs > 0 ? senderUs / bareUs : 0;
}

// The module's two pauses alone: what the sleeps cost the thread on this machine.
void BM_PausesOnly(benchmark::State& state) {
    for (auto _ : state) {
        CommUtil_Sleep(kModulePauseMs);
        CommUtil_Sleep(kModulePauseMs);
    }
}

void BM_ExchangePlain(benchmark::State& state) {
    Exchange(state, false);
}
void BM_ExchangeSm4(benchmark::State& state) {
    Exchange(state, true);
}
void BM_FloorPlain(benchmark::State& state) {
    Floor(state, false);
}
void BM_FloorSm4(benchmark::State& state) {
    Floor(state, true);
}
void BM_PairedPlain(benchmark::State& state) {
    Paired(state, false);
}
void BM_PairedSm4(benchmark::State& state) {
    Paired(state, true);
}

// Data records of the record loader over a line paced at 115,200 baud: the
// share of the wire rate that record data gets.
void BM_LoaderRecords(benchmark::State& state) {
    const size_t recordData = static_cast<size_t>(state.range(0));
    constexpr size_t kRecords = 16;
    Line line;
    sim::SimLoader loader(line.module, true);
    if (!line.Open(false, kWireBaud)) {
        state.SkipWithError(line.why.c_str());
        return;
    }
    BaseAPIEx_SerialFPModule sender;
    DevAPI_SerialFPLoader fp(&sender);
    Bytes image;
    for (size_t r = 0; r < kRecords; r++) {
        const Bytes head = {
            0xE0, 0x01, 0x00, 0x00, 0x00, static_cast<uint8_t>(recordData), static_cast<uint8_t>(recordData >> 8)};
        image.insert(image.end(), head.begin(), head.end());
        for (size_t i = 0; i < recordData; i++) image.push_back(static_cast<uint8_t>(i * 7 + r));
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (fp.updateFPModuleCOS(line.hDev, &line.ctx, image.data(), image.size(), nullptr, nullptr) != COSRet::OK) {
            state.SkipWithError("record refused");
            break;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        seconds += s;
        state.SetIterationTime(s);
        loader.Update([](sim::LoaderState& ls) {
            ls.recordData.clear();
            ls.commands.clear();
        });
    }
    const double dataBytes = static_cast<double>(state.iterations() * kRecords * recordData);
    state.counters["wire_share_pct"] = seconds > 0 ? 100.0 * dataBytes / seconds / (kWireBaud / 10.0) : 0;
    state.counters["ms_per_record"] = 1000.0 * seconds / static_cast<double>(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(BM_PausesOnly)->Iterations(kExchanges);
BENCHMARK(BM_ExchangePlain)->Iterations(kExchanges);
BENCHMARK(BM_ExchangeSm4)->Iterations(kExchanges);
// 0: bare write/poll/read; 1: with the module's pauses around it.
BENCHMARK(BM_FloorPlain)->Arg(0)->Arg(1)->Iterations(kExchanges);
BENCHMARK(BM_FloorSm4)->Arg(0)->Arg(1)->Iterations(kExchanges);
// The sender's exchange and the bare one with pauses, in turn.
BENCHMARK(BM_PairedPlain)->Iterations(kExchanges);
BENCHMARK(BM_PairedSm4)->Iterations(kExchanges);
BENCHMARK(BM_LoaderRecords)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
