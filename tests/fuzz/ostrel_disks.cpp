// The extended Ostrel disks' family objects (COS types 250 and 251) and the
// APDU disks on the same senders, answered by the input: the mass-storage
// sender's status blocks and answers, the magic-header sender's blocks, with
// a fresh set of objects for every input. Input: the family (a byte), then
// per operation a byte that picks it (the interface is the byte modulo 5,
// the operation the rest), a byte for its arguments, the count of answers
// (a byte, up to 4) and each answer: a head byte whose bits 0-2 pick the
// kind and bit 3 puts a not-ready status (a block without the magic) first,
// then what the kind reads:
//   0 extended Ostrel answer: class, status, payload (run)
//   1 APDU answer: status word (u16), data (run)
//   2 stream answer: data (run)
//   3 only a not-ready status (a block without the magic)
//   4 raw bytes (run), handed over whole
//   5 extended Ostrel answer whose CRC is off by one: class, status, payload
//   6 a status block of the input: state, length (u32) (the magic-header
//     disk: raw bytes cut to the read)
//   7 bytes (run) cut to the read
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/device/DevAPI_OstrelDisk.h"
#include "COSAPI/fingerprint/FPAPI_CommMassExOstrel.h"
#include "COSAPI/fingerprint/FPAPI_DiskQX206Ostrel.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "commmassex_codec.h"
#include "disk_fuzz_support.h"

namespace {

namespace massex = qvtest::massex;
using qvfuzz::Bytes;
using qvfuzz::Fit;
using qvfuzz::Require;

class QuickMassEx : public BaseAPIEx_CommMassEx {
public:
    QuickMassEx() { m_pollBoundMs = qvfuzz::kShortWaitMs; }
};

class QuickQX206 : public BaseAPIEx_DiskQX206 {
public:
    QuickQX206() { m_waitBoundMs = qvfuzz::kShortWaitMs; }
};

// An answer zero-filled to whole blocks, as the disks send it.
Bytes Blocks(Bytes answer) {
    answer.resize((answer.size() + massex::kBlock - 1) / massex::kBlock * massex::kBlock, 0);
    return answer;
}

// The answer a kind builds; empty for the kinds that are no answer.
Bytes Answer(uint8_t kind, qvfuzz::Input& in) {
    switch (kind) {
    case 0:
    case 5: {
        const uint8_t cls = in.byte();
        const uint8_t status = in.byte();
        return massex::OstrelExAnswer(cls, status, in.run(), kind == 5 ? 1 : 0);
    }
    case 1: {
        const uint16_t sw = in.u16();
        return massex::ApduAnswer(in.run(), sw);
    }
    case 2: return massex::StreamAnswer(in.run());
    default: return {};
    }
}

void AddMassExAnswer(qvfuzz::Input& in, qvfuzz::ReadScript& script) {
    const uint8_t head = in.byte();
    const uint8_t kind = head & 0x07;
    if ((head & 0x08) != 0 || kind == 3) script.Add(massex::StatusBlock(0, 0));
    switch (kind) {
    case 3: break;
    case 4: script.Add(in.run(), Fit::Whole); break;
    case 6: {
        const uint8_t state = in.byte();
        script.Add(massex::StatusBlock(state, in.u32()));
        break;
    }
    case 7: script.Add(in.run()); break;
    default: {
        const Bytes answer = Answer(kind, in);
        script.Add(massex::StatusBlock(1, static_cast<uint32_t>(answer.size())));
        script.Add(Blocks(answer));
        break;
    }
    }
}

void AddQX206Answer(qvfuzz::Input& in, qvfuzz::ReadScript& script) {
    const uint8_t head = in.byte();
    const uint8_t kind = head & 0x07;
    if ((head & 0x08) != 0 || kind == 3) script.Add(Blocks({0x00}));
    switch (kind) {
    case 3: break;
    case 4: script.Add(in.run(), Fit::Whole); break;
    case 6:
    case 7: script.Add(in.run()); break;
    default: script.Add(Blocks(Answer(kind, in)), Fit::Peek); break;
    }
}

struct OstrelFamily {
    std::unique_ptr<BaseAPIEx> sender;  // outlives the objects below
    std::unique_ptr<FPAPI> fp;
    std::unique_ptr<AuthAPI> auth;
    std::unique_ptr<DevAPI> dev;
    std::unique_ptr<DiskAPI> apduDisk;
    std::unique_ptr<DiskAPI> lockDisk;
    void (*addAnswer)(qvfuzz::Input&, qvfuzz::ReadScript&) = nullptr;
    // The family's own operations.
    std::function<void(void* h, uint8_t op, uint8_t arg)> own;
};

// A stream through the device's pass-through, its reply by the two-call rule.
template <class Sender>
void PassThrough(DevAPI_OstrelDisk<Sender>& dev, void* h, uint8_t arg) {
    static const unsigned char kStream[4] = {0x01, 0x02, 0x03, 0x04};
    (void)qvfuzz::HandOut<unsigned long>(arg % 80, (arg & 0x80) != 0, [&](unsigned char* out, unsigned long* n) {
        return dev.sendCommandEx(h, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, kStream, sizeof(kStream), out, n);
    });
}

// The objects of one sender's family; gives its fingerprint and device
// objects, which the family's own operations use.
template <class Sender, class FP, class Auth, class Dev, class ApduDisk, class LockDisk>
std::pair<FP*, Dev*> Build(OstrelFamily& f, Sender* s) {
    f.sender.reset(s);
    auto* fp = new FP(s);
    f.fp.reset(fp);
    f.auth.reset(new Auth(s));
    auto* dev = new Dev(s);
    f.dev.reset(dev);
    f.apduDisk.reset(new ApduDisk(s));
    f.lockDisk.reset(new LockDisk(s));
    return {fp, dev};
}

OstrelFamily MakeFamily(uint8_t which) {
    OstrelFamily f;
    if (which % 2 == 0) {
        DevAPI_CommMassExOstrel* dev =
            Build<QuickMassEx, FPAPI_CommMassExOstrel, AuthAPI_CommMassExOstrel, DevAPI_CommMassExOstrel,
                  DiskAPI_CommMassExSKF, DiskAPI_CommMassExOstrel>(f, new QuickMassEx)
                .second;
        f.addAnswer = AddMassExAnswer;
        f.own = [dev](void* h, uint8_t op, uint8_t arg) {
            if (op % 2 == 0) PassThrough(*dev, h, arg);
            else (void)dev->initdevice(h, nullptr, nullptr, 0);
        };
        return f;
    }
    auto [fp, dev] = Build<QuickQX206, FPAPI_DiskQX206Ostrel, AuthAPI_DiskQX206Ostrel, DevAPI_DiskQX206Ostrel,
                           DiskAPI_DiskQX206, DiskAPI_DiskQX206Ostrel>(f, new QuickQX206);
    f.addAnswer = AddQX206Answer;
    f.own = [dev = dev, fp = fp](void* h, uint8_t op, uint8_t arg) {
        switch (op % 3) {
        case 0: PassThrough(*dev, h, arg); break;
        case 1: (void)dev->initdevice(h, nullptr, nullptr, 0); break;
        default: {
            CmdSet_OstrelEx reply;
            (void)fp->get_received_response(h, nullptr, arg, reply);
            break;
        }
        }
        Require(fp->queued() <= FPAPI_DiskQX206Ostrel::kMaxQueued);
    };
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ReadScript script(124);
    qvfuzz::Input in(data, size);
    OstrelFamily f = MakeFamily(in.byte());
    void* h = script.handle();
    qvfuzz::RunOperations(
        in, script,
        [&](qvfuzz::Input& answers) {
            const size_t n = answers.byte() % 5;
            for (size_t a = 0; a < n && !answers.empty(); ++a) f.addAnswer(answers, script);
        },
        [&](uint8_t pick, uint8_t arg) {
            const uint8_t op = pick / 5;
            switch (pick % 5) {
            case 0: qvfuzz::RunFPOperation(*f.fp, h, op, arg); break;
            case 1: qvfuzz::RunAuthOperation(*f.auth, h, op, arg); break;
            case 2: qvfuzz::RunDevOperation(*f.dev, h, op, arg); break;
            case 3:
                if (op % 7 == 6) (void)f.lockDisk->lockDisk(h, nullptr, 0);
                else qvfuzz::RunDiskOperation(*f.apduDisk, h, op, arg, 1);
                break;
            default: f.own(h, op, arg); break;
            }
        });
    return 0;
}
