// Fuzz target: module replies driven up through the USB match-on-chip
// objects: the device-information steps (0xA1, 0xB7, 0xA7, 0xA9, 0xFC), the
// IV at connect, the index and BIOS bitmaps of any length, the verification
// answer, the system parameters and the copied-out replies (signature, SM2
// self-test), over the packet sender on the fake transport. Each command
// the library writes is answered by the next scripted reply, packed in a
// tagged frame; a script that has run out leaves the read to time out.
//
// Input: a set-up byte (bit 0 a feature record with the product-id and list
// flags, bit 1 a session key in force), the number of operations, two bytes
// per operation (which, and an argument), then the replies
// (fuzz_support.h: a kind byte and a body run each).
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_WBFFPModule.h"
#include "fake_transport.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxOperations = 6;
constexpr size_t kMaxReplies = 48;

// A packet line: each write queues the next scripted reply as one tagged
// frame; each read takes it whole.
class PacketLine {
public:
    PacketLine() : m_fake(121, {"fuzz-usb"}) {
        m_fake.SetResponder([this](const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            return Respond(t.direction, reply);
        });
        const _DEVIO_ENUM_ELEMENT e = m_fake.Element("fuzz-usb");
        if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) m_handle = nullptr;
    }
    void* handle() const { return m_handle; }
    void Script(std::deque<Bytes> replies) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(replies);
        m_pending.clear();
    }

private:
    uint32_t Respond(uint32_t direction, std::vector<uint8_t>& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fake.ClearTransfers();
        if (direction == DEVIO_DIRECTION_WRITE) {
            if (!m_script.empty()) {
                if (!m_script.front().empty()) m_pending.push_back(qvfuzz::Tagged(m_script.front()));
                m_script.pop_front();
            }
            return DevIoRet::OK;
        }
        if (m_pending.empty()) return DevIoRet::TIMEOUT;
        reply = std::move(m_pending.front());
        m_pending.pop_front();
        return DevIoRet::OK;
    }

    qvtest::FakeTransport m_fake;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    std::deque<Bytes> m_script;
    std::deque<Bytes> m_pending;
};

struct Objects {
    explicit Objects(BaseAPIEx_WBFKey* sender) : fp(sender), dev(sender, 56), test(sender) {}
    FPAPI_WBFMOCFPModule fp;
    DevAPI_WBFMOCFPModule dev;
    TestAPI_WBFFPModule test;
};

void Run(Objects& o, void* h, uint8_t which, uint8_t arg) {
    static const unsigned int kFlags[] = {
        COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
            COSAPI_DEVINFO_FPSTARTINDEX,
        COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_ENROLLPHASETIMES,
        COSAPI_DEVINFO_PRODUCTID,
        COSAPI_DEVINFO_MODULEVERSION,
        COSAPI_DEVINFO_MODULEDATA,
        0x369818u,
    };
    std::vector<_COSAPI_FPRecord> records(arg % 9);
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    uint64_t count = records.size();
    _COSAPI_FPRecord* list = (arg & 0x80) ? nullptr : records.data();
    switch (which % 8) {
    case 0: {
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof(info));
        (void)o.dev.getDeviceInfo(h, nullptr, kFlags[arg % 6], &info);
        break;
    }
    case 1: (void)o.fp.getFPList(h, nullptr, list, &count); break;
    case 2: (void)o.fp.getFPListBios(h, nullptr, list, &count); break;
    case 3: {
        _COSAPI_VerifyFPResult result;
        COSAPI_InitVerifyFPResult(&result);
        count = arg & 1;
        (void)o.fp.getVerifyFPState(h, nullptr, nullptr, (arg & 2) ? nullptr : &result, &count);
        break;
    }
    case 4: {
        _AutoModuleSysParam sys;
        (void)o.fp.readSysPara(h, nullptr, &sys);
        break;
    }
    case 5: {
        char name[512] = "fuzz-usb";
        (void)o.dev.initdevice(h, nullptr, reinterpret_cast<unsigned char*>(name), sizeof(name));
        break;
    }
    case 6: {
        std::vector<unsigned char> sig(arg);
        unsigned long sigLen = sig.size();
        (void)o.dev.signWithSM2(h, nullptr, sig.data(), sig.size(), (arg & 1) ? nullptr : sig.data(), &sigLen);
        break;
    }
    default: {
        std::vector<unsigned char> out(arg);
        uint64_t length = out.size();
        (void)o.test.testSM2(h, nullptr, (arg & 1) ? nullptr : out.data(), &length);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static PacketLine line;
    if (line.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    size_t operations = in.byte() % (kMaxOperations + 1);
    std::vector<uint8_t> ops;
    for (size_t i = 0; i < operations; i++) {
        ops.push_back(in.byte());
        ops.push_back(in.byte());
    }
    line.Script(qvfuzz::NextReplies(in, kMaxReplies));

    BaseAPIEx_WBFKey sender;
    COSFeature_FPModule feature;
    if (setup & 1) {
        feature.m_customerQuery = true;
        feature.m_listVerify = true;
        sender.m_pFeature = &feature;
    }
    if (setup & 2) {
        qvfuzz::UseTestKeyBlock(sender);
    }
    Objects objects(&sender);
    for (size_t i = 0; i + 1 < ops.size(); i += 2) Run(objects, line.handle(), ops[i], ops[i + 1]);
    sender.m_pFeature = nullptr;
    return 0;
}
