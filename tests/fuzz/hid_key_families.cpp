// Fuzz target: the HID key families' reply handling over the HID key sender on
// the fake transport: the class-FE fingerprint keys (lists, state, image
// chunks; identifiers, templates and the sensor image of the key module), the
// device management of the keyboard, legacy, FIDO and module keys, the HID
// lock module and its block loader, the multi-card reader, and the HID disk's
// challenge and packet exchange. A fresh set of objects per input; every room
// handed out is guarded.
//
// Input: a set-up byte (bit 0 the sender's key block in force, bit 1 no
// trailing read), the operations (fuzz_support.h: a count byte, then which and
// an argument for each), then the replies, each a form byte and a run. Form
// bits 0-1: 0 and 1 the run and 90 00, 2 the run as it is, 3 the run as raw
// reports; bit 2 the run's first byte as the first report's tag; bit 3 no
// trailing report. The reports follow the prefix and size of the command's
// first report (F1 out is answered F2, untagged).
#include <cstring>
#include <vector>

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDFido.h"
#include "COSAPI/device/DevAPI_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLegacyKey.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"
#include "COSAPI/device/DevAPI_HIDLockFPModule.h"
#include "COSAPI/device/DevAPI_ModuleKey.h"
#include "COSAPI/fingerprint/FPAPI_Key.h"
#include "COSAPI/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "COSAPI/secondary/ReaderAPI_HIDMultiCard.h"
#include "family_fuzz_support.h"
#include "hid_report.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxHidOperations = 6;
constexpr size_t kMaxHidReplies = 40;

std::vector<Bytes> HidKeyReports(const Bytes& written, const Bytes& entry) {
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    const size_t size = written.size();
    Bytes message;
    if (!qvfuzz::WithStatusWord(r, &message)) return qvfuzz::Chunks(r.bytes, size);
    qvtest::hid::ReportFormat f;
    if (!written.empty() && written[0] == 0xF1) {
        f = qvtest::hid::LegacyFormat();
    } else {
        const size_t prefix = size < 4 ? size : 4;
        f.sendPrefix.assign(written.begin(), written.begin() + static_cast<long>(prefix));
        f.recvPrefix = f.sendPrefix;
        f.tag = size > 4 ? written[4] : 0;
    }
    f.size = size;
    if (f.size < f.recvPrefix.size() + 4) return qvfuzz::Chunks(r.bytes, size);
    int tag = -1;
    if ((r.form & 0x04) != 0 && !r.bytes.empty()) tag = r.bytes[0];
    std::vector<Bytes> reports = qvtest::hid::DeviceReports(f, message, tag);
    if ((r.form & 0x08) == 0) reports.emplace_back(size, 0);
    return reports;
}

qvfuzz::ExchangeLine& HidLine() {
    static qvfuzz::ExchangeLine line(121, &HidKeyReports);
    return line;
}

struct HidObjects {
    explicit HidObjects(BaseAPIEx_HIDKey* s)
        : key(s), moduleKey(s), hidKey(s), legacy(s), fido(s), devModule(s), lock(s), loader(s), reader(s), auth(s),
          disk(s) {}
    FPAPI_Key key;
    FPAPI_ModuleKey moduleKey;
    DevAPI_HIDKey hidKey;
    DevAPI_HIDLegacyKey legacy;
    DevAPI_HIDFido fido;
    DevAPI_ModuleKey devModule;
    DevAPI_HIDLockFPModule lock;
    DevAPI_HIDLockCommonLoader loader;
    ReaderAPI_HIDMultiCard reader;
    AuthAPI_FPDiskVimba auth;
    DiskAPI_FPDiskVimba disk;
};

// A template or image read into a guarded room of 64 x (arg & 0x3F) bytes
// (none with bit 7).
template <class Read>
void ReadInto(uint8_t arg, Read read) {
    qvfuzz::Room<> room(64u * (arg & 0x3Fu));
    unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
    uint64_t length = room.size();
    const uint32_t ret = read(out, &length);
    if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
}

void RunHid(HidObjects& o, void* h, _cosDeviceContext* dc, uint8_t which, uint8_t arg) {
    const bool given = (arg & 0x80) == 0;
    switch (which % 16) {
    case 0: qvfuzz::ListInto(o.key, h, dc, arg); break;
    case 1:
        ReadInto(arg, [&](unsigned char* out, uint64_t* length) {
            return o.key.getSensorImage(h, dc, FPAPI_Key::kSensorImageType, out, length);
        });
        break;
    case 2: {
        if ((arg & 1) != 0) {
            uint64_t count = 0;
            (void)o.key.getVerifyFPState(h, dc, nullptr, nullptr, &count);
            break;
        }
        qvfuzz::RecordRoom record(1);
        if (o.key.enrollFP(h, dc, nullptr) == 0) (void)o.key.getEnrollFPState(h, dc, nullptr, record.get());
        break;
    }
    case 3: qvfuzz::ListInto(o.moduleKey, h, dc, arg); break;
    case 4: {
        qvfuzz::ResultRoom results(arg % 5);
        uint64_t count = results.size();
        const uint32_t ret = o.moduleKey.getVerifyFPState(h, dc, nullptr, results.get(given), &count);
        if (given) qvfuzz::CheckWithin(ret, count, results.size());
        break;
    }
    case 5:
        ReadInto(arg, [&](unsigned char* out, uint64_t* length) {
            return (arg & 0x40) != 0 ? o.moduleKey.getEnrollFPModule(h, dc, out, length)
                                     : o.moduleKey.getEnrollFPData(h, dc, out, length);
        });
        break;
    case 6:
        ReadInto(arg, [&](unsigned char* out, uint64_t* length) {
            return o.moduleKey.getSensorImage(h, dc, FPAPI_ModuleKey::kSensorImageType, out, length);
        });
        break;
    case 7:
        if ((arg & 1) != 0) {
            (void)qvfuzz::DeviceInfo(o.hidKey, h, dc, COSAPI_DEVINFO_SERIALNUMBER);
        } else {
            qvfuzz::Room<> room(arg >> 1);
            unsigned long length = room.size();
            const uint32_t ret = o.hidKey.getChallenge(h, dc, room.data(), &length);
            qvfuzz::CheckWithin(ret, length, room.size());
        }
        break;
    case 8: (void)qvfuzz::PassThrough(o.hidKey, h, dc, 0, {0x00, 0x84, 0x00, 0x00, 0x08}, arg); break;
    case 9:
        if ((arg & 1) != 0) (void)qvfuzz::DeviceInfo(o.legacy, h, dc, COSAPI_DEVINFO_SERIALNUMBER);
        else (void)qvfuzz::PassThrough(o.legacy, h, dc, 0, {0x80, 0x30, 0x00, 0x00, 0x19}, arg);
        break;
    case 10:
        switch (arg & 3) {
        case 0: (void)qvfuzz::DeviceInfo(o.fido, h, dc, COSAPI_DEVINFO_COSVERSION); break;
        case 1: (void)o.fido.fpModuleToLoader(h, dc); break;
        default:
            (void)qvfuzz::PassThrough(o.fido, h, dc, (arg & 3) == 2 ? 0 : int(COSAPI_CMDSET_TYPE_BINSTREAM),
                                      {'K', 'W', 'O', 'D', 0xC0, 0x00, 0x05, 0x80, 0x1B, 0x00, 0x00, 0x00}, arg);
            break;
        }
        break;
    case 11:
        (void)qvfuzz::DeviceInfo(o.devModule, h, dc,
                                 (arg & 1 ? COSAPI_DEVINFO_COSVERSION : 0u) |
                                     (arg & 2 ? COSAPI_DEVINFO_SERIALNUMBER : 0u) |
                                     (arg & 4 ? COSAPI_DEVINFO_MODULEVERSION : 0u));
        break;
    case 12:
        switch (arg % 6) {
        case 0: (void)qvfuzz::DeviceInfo(o.lock, h, dc, COSAPI_DEVINFO_MODULEVERSION); break;
        case 1: (void)o.lock.fpModuleToLoader(h, dc); break;
        case 2: (void)o.lock.clearUserCOS(h, dc); break;
        case 3:
            (void)qvfuzz::PassThrough(o.lock, h, dc, COSAPI_CMDSET_TYPE_FRAMED,
                                      {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x0A}, arg);
            break;
        case 4:
            (void)qvfuzz::PassThrough(o.lock, h, dc, COSAPI_CMDSET_TYPE_LOCKMODULE,
                                      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0F}, arg);
            break;
        default: (void)qvfuzz::PassThrough(o.lock, h, dc, 0, {0x80, 0xFB, 0x00, 0x00, 0x00}, arg); break;
        }
        break;
    case 13:
        if ((arg & 3) == 1) {
            (void)qvfuzz::DeviceInfo(o.loader, h, dc, COSAPI_DEVINFO_MODULEVERSION);
        } else if ((arg & 3) == 2) {
            const std::vector<unsigned char> image(1 + 1500u * (arg >> 6), 0x5A);
            (void)o.loader.updateFPModuleCOS(h, dc, image.data(), image.size(), nullptr, nullptr);
        } else {
            (void)qvfuzz::PassThrough(o.loader, h, dc, COSAPI_CMDSET_TYPE_BINSTREAM, {0xE0, 0x04, 0x00, 0x00}, arg);
        }
        break;
    case 14: {
        qvfuzz::Room<> room(arg & 0x3F);
        uint64_t length = room.size();
        unsigned char* out = (arg & 0x40) != 0 ? nullptr : room.data();
        const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
        const uint32_t ret = (arg & 0x80) != 0 ? o.reader.sendAPDU(h, dc, arg & 3, apdu, sizeof(apdu), out, &length)
                                               : o.reader.powerOn(h, dc, arg & 3, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        if ((arg & 0x0C) == 0) (void)o.reader.powerOff(h, dc, arg & 3);
        break;
    }
    default: {
        unsigned char pin[ChallengePINBlocks::kPinLen];
        memset(pin, '1', sizeof(pin));
        if ((arg & 3) == 0) (void)o.disk.lockDisk(h, dc, 0);
        else if ((arg & 3) == 1) (void)o.auth.changePIN(h, dc, 0, pin, sizeof(pin), pin, sizeof(pin));
        else (void)o.auth.verifyPIN(h, dc, 0, pin, sizeof(pin));
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::ExchangeLine& line = HidLine();
    if (line.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    const auto ops = qvfuzz::Operations(in, kMaxHidOperations);
    line.Script(qvfuzz::NextFormedReplies(in, kMaxHidReplies));

    BaseAPIEx_HIDKey sender;
    if ((setup & 0x02) != 0) sender.overrideTrailingRead(0);
    if ((setup & 0x01) != 0) qvfuzz::UseTestKeyBlock(sender);
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    HidObjects objects(&sender);
    for (const auto& op : ops) RunHid(objects, line.handle(), &dc, op.first, op.second);
    return 0;
}
