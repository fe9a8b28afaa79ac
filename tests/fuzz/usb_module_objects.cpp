// Fuzz target: the USB module objects and loaders over their senders on the
// fake transport: the secure-connection module's handshake, reconnect,
// enrolment nonce, identify and slot-table replies; the host-bound module's
// enrolment with the host serial (a program printing bytes of the input); the
// sensor families' images, frames and sensor parameters; the hex-line and
// block loaders' device information and replies; the sensor chip's boot
// loader; the USB lock module's acknowledges; the USB-to-SPI bridge; the
// Harvik devices' pass-through; and the threaded match-on-chip families,
// whose workers poll the module. The HID row: the HID match-on-chip module's
// objects over the HID key sender. A fresh set of objects per input; every
// room handed out is guarded.
//
// Input: a set-up byte (bit 0 the sender's key block in force, bit 6 the HID
// row), the operations (fuzz_support.h: a count byte, then which and an
// argument for each), the host serial as a run (up to 64 bytes), then the
// replies, each a form byte and a run. Form bits 0-1: 0 a module frame around
// the run (bit 2: encrypted under the key block), 1 the run and 90 00, 2 the
// run as it is, each in a tagged packet (the HID row: in input reports, then
// a trailing report unless bit 3 is set); 3 the run raw (bit 2: a lock packet
// around it, bit 3 with the CRC-16 check; the HID row: cut into reports).
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/device/DevAPI_Harvik.h"
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/device/DevAPI_USBLockModule.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule_internal.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI_HIDFPModule.h"
#include "family_fuzz_support.h"
#include "hid_report.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxUsbOperations = 6;
constexpr size_t kMaxUsbReplies = 40;

// The message of forms 0-2: a module frame (encrypted with bit 2), the run
// and 90 00, or the run as it is.
Bytes UsbMessage(const qvfuzz::ScriptedReply& r) {
    switch (r.form & 0x03) {
    case 0:
        return (r.form & 0x04) != 0 ? qvfuzz::EncodeReply(qvfuzz::ReplyKind::Encrypted, r.bytes)
                                    : qvfuzz::ModuleFrame(r.bytes);
    case 1: {
        Bytes message;
        (void)qvfuzz::WithStatusWord(qvfuzz::ScriptedReply{0, r.bytes}, &message);
        return message;
    }
    default: return r.bytes;
    }
}

std::vector<Bytes> UsbPackets(const Bytes&, const Bytes& entry) {
    static const uint8_t kAnyAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    if ((r.form & 0x03) != 3) return {qvfuzz::Tagged(UsbMessage(r))};
    if ((r.form & 0x04) != 0) return {qvfuzz::LockPacket(kAnyAddress, 0x07, r.bytes, (r.form & 0x08) != 0)};
    return {r.bytes};
}

// The HID row's replies: the message in input reports of the key format,
// then the trailing report; form 3 the run cut into reports.
std::vector<Bytes> UsbHidReports(const Bytes&, const Bytes& entry) {
    const qvtest::hid::ReportFormat format = qvtest::hid::KeyFormat();
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    if ((r.form & 0x03) == 3) return qvfuzz::Chunks(r.bytes, format.size);
    std::vector<Bytes> reports = qvtest::hid::DeviceReports(format, UsbMessage(r));
    if ((r.form & 0x08) == 0) reports.emplace_back(format.size, 0);
    return reports;
}

struct UsbObjects {
    UsbObjects(BaseAPIEx_WBFKey* s, BaseAPIEx_USBMockSPI* bridge)
        : secure(s), hostBound(s), moh160(s), moh96(s), moh(s), mos(s), hexLoader(s), blockLoader(s), bootLoader(s),
          lock(s), spi(bridge), harvik(s), threaded(s), threadedData(s) {}
    FPAPI_WBFMOCSecureFPModule secure;
    FPAPI_WBFQX212MOCFPModule hostBound;
    FPAPI_WBFMOH160FPModule moh160;
    FPAPI_WBFMOH96FPModule moh96;
    FPAPI_WBFMOHFPModule moh;
    FPAPI_WBFMOSFPModule mos;
    DevAPI_WBFFPLoader hexLoader;
    DevAPI_WBFFPLoader2 blockLoader;
    DevAPI_USBEgisBootLoader bootLoader;
    DevAPI_USBLockModule lock;
    SPIAPI_WBFFPModule spi;
    DevAPI_Harvik harvik;
    FPAPI_WBFMOCAdvFPModule threaded;
    FPAPI_WBFMOCDataAdvFPModule threadedData;
};

struct HidModuleObjects {
    explicit HidModuleObjects(BaseAPIEx_HIDKey* s) : fp(s), dev(s, 24), test(s), tlnb(s) {}
    FPAPI_HIDMOCFPModule fp;
    DevAPI_HIDMOCFPModule dev;
    TestAPI_HIDFPModule test;
    TLNBAPI_HIDMOCFPModule tlnb;
};

// A verification of slot (arg >> 2) % 8 started, waitFor, then its state into
// a guarded room of (arg >> 5) % 3 results (none with bit 1).
template <class WaitFor>
void UsbVerify(FPAPI& fp, void* h, _cosDeviceContext* dc, uint8_t arg, WaitFor waitFor) {
    _COSAPI_VerifyFPMessage message;
    COSAPI_InitVerifyFPMessage(&message);
    message.mode = COSAPI_VERIFY_ONE;
    COSAPI_InitFPRecord_Index(&message.record, (arg >> 2) % 8);
    const uint32_t started = fp.verifyFP(h, dc, &message);
    COSAPI_FreeVerifyFPMessage(&message);
    if (started == 0) waitFor();
    qvfuzz::ResultRoom results((arg >> 5) % 3);
    uint64_t count = results.size();
    const bool given = results.size() > 0 && (arg & 0x02) == 0;
    const uint32_t ret = fp.getVerifyFPState(h, dc, nullptr, results.get(given), &count);
    if (given) qvfuzz::CheckWithin(ret, count, results.size());
}

// An enrollment of slot (arg >> 2) % 8 started, waitFor, then its state (into
// a data record with bit 1).
template <class WaitFor>
void UsbEnroll(FPAPI& fp, void* h, _cosDeviceContext* dc, uint8_t arg, WaitFor waitFor) {
    _COSAPI_EnrollFPMessage message;
    COSAPI_InitEnrollFPMessage(&message);
    COSAPI_InitFPRecord_Index(&message.record, (arg >> 2) % 8);
    message.pressCount = 1 + (arg >> 5);
    const uint32_t started = fp.enrollFP(h, dc, &message);
    COSAPI_FreeEnrollFPMessage(&message);
    if (started == 0) waitFor();
    qvfuzz::RecordRoom record(1);
    const unsigned char ask = 0;
    if ((arg & 0x02) != 0) {
        (void)COSAPI_FreeFPRecord(record.get());
        (void)COSAPI_InitFPRecord_Data(record.get(), &ask, 1);
    }
    (void)fp.getEnrollFPState(h, dc, nullptr, record.get());
}

// A threaded family: a verification (bit 0 clear) or enrollment whose
// worker polls until its answer ends the operation or the script runs out,
// then the state call that collects what it left; an abort with bit 7.
template <class Threaded>
void RunThreaded(Threaded& fp, void* h, _cosDeviceContext* dc, uint8_t arg) {
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    if ((arg & 0x01) == 0) {
        UsbVerify(fp, h, dc, arg, [&] {
            while (fp.verifyWorkerRunning()) pause();
        });
    } else {
        UsbEnroll(fp, h, dc, arg, [&] {
            while (fp.enrollWorkerRunning()) pause();
        });
    }
    if ((arg & 0x80) != 0) (void)fp.abortFP(h, dc);
}

// The secure module: the handshake first (its reply protected or not), then
// the operation that needs the link.
void RunSecure(FPAPI_WBFMOCSecureFPModule& fp, void* h, _cosDeviceContext* dc, uint8_t arg) {
    const unsigned char value[32] = {1, 2, 3, 4};
    if ((arg & 0x08) != 0) {
        qvfuzz::RecordRoom records(arg % 5);
        uint64_t count = records.size();
        if (records.size() > 0 && (arg & 0x10) != 0) {
            (void)COSAPI_FreeFPRecord(records.get());
            (void)COSAPI_InitFPRecord_Buffer(records.get(), 32);
        }
        const auto type = static_cast<_COSAPI_SDCP_SecureFingerType>(1 + (arg >> 5) % 3);
        const bool given = records.size() > 0 && (arg & 0x80) == 0;
        const uint32_t ret = fp.get_secure_fp_list(h, dc, type, records.get(given), &count);
        if (given) qvfuzz::CheckWithin(ret, count, records.size());
        return;
    }
    (void)fp.set_cert_protect(h, dc, (arg & 0x01) != 0);
    _COSAPI_SDCP_Handshake_Host* host = nullptr;
    if (COSAPI_SDCP_Handshake_Host_New(value, sizeof(value), value, sizeof(value), &host) != 0) return;
    _COSAPI_SDCP_Handshake_Device* device = nullptr;
    const uint32_t linked = fp.connect_secure(h, dc, host, &device);
    (void)COSAPI_SDCP_Handshake_Host_Free(&host);
    (void)COSAPI_SDCP_Handshake_Device_Free(&device);
    if (linked != 0) return;
    _COSAPI_DATA_BLOB* blob = nullptr;
    switch ((arg >> 1) & 0x03) {
    case 0: {
        _COSAPI_SDCP_Reconnect_Host* again = nullptr;
        if (COSAPI_SDCP_Reconnect_Host_New(value, sizeof(value), &again) != 0) return;
        _COSAPI_SDCP_Reconnect_Device* answer = nullptr;
        (void)fp.reconnect_secure(h, dc, again, &answer);
        (void)COSAPI_SDCP_Reconnect_Host_Free(&again);
        (void)COSAPI_SDCP_Reconnect_Device_Free(&answer);
        break;
    }
    case 1:
        if (fp.enroll_begin(h, dc, &blob) == 0) (void)fp.enroll_commit(h, dc, blob);
        break;
    default: {
        if (COSAPI_DataBlob_New(&blob) != 0) return;
        (void)COSAPI_DataBlob_Set(blob, value, sizeof(value));
        _COSAPI_DATA_BLOB* id = nullptr;
        _COSAPI_DATA_BLOB* mac = nullptr;
        (void)fp.identify_confirm(h, dc, blob, &id, &mac);
        (void)COSAPI_DataBlob_Free(&id);
        (void)COSAPI_DataBlob_Free(&mac);
        break;
    }
    }
    (void)COSAPI_DataBlob_Free(&blob);
}

// The host-bound module's enrolment, the host serial printed by a program.
void RunHostBound(FPAPI_WBFQX212MOCFPModule& fp, void* h, _cosDeviceContext* dc, const std::string& serial,
                  uint8_t arg) {
    const char* const argv[] = {"/usr/bin/printf", "%s", serial.c_str(), nullptr};
    const HostCommand command = {argv, 2000};
    FPAPI_WBFQX212_SetSerialCommand(&command);
    _COSAPI_EnrollFPMessage message;
    memset(&message, 0, sizeof(message));
    (void)COSAPI_InitFPRecord_Index(&message.record, arg % 10);
    message.pressCount = 1 + arg % 8;
    (void)fp.enrollFP(h, dc, &message);
    FPAPI_WBFQX212_SetSerialCommand(nullptr);
}

template <class Sensor>
void RunSensor(Sensor& fp, void* h, _cosDeviceContext* dc, uint8_t arg) {
    qvfuzz::Room<> room(64u * (arg & 0x1Fu));
    unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
    uint64_t length = room.size();
    switch ((arg >> 5) & 0x03) {
    case 0: {
        const uint32_t ret = fp.getSensorImage(h, dc, arg % 5, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    case 1: {
        _COSAPI_FPSensorParam param;
        memset(&param, 0, sizeof(param));
        if (fp.getFPSensorParam(h, dc, &param) == 0) (void)fp.setFPSensorParam(h, dc, &param);
        break;
    }
    case 2: (void)((arg & 1) != 0 ? fp.calibrateFP(h, dc) : fp.abortFP(h, dc)); break;
    default: {
        const uint32_t ret = fp.captureFrame(h, dc, arg & 1, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    }
}

void RunLoaders(UsbObjects& o, void* h, _cosDeviceContext* dc, uint8_t which, uint8_t arg) {
    static const char kHexImage[] = "EF01FFFFFFFF01000301\n0102030405060708\n";
    std::vector<unsigned char> image(1 + 1500u * (arg & 0x07), 0x5A);
    switch (which % 4) {
    case 0:
        if ((arg & 0x80) != 0) (void)qvfuzz::DeviceInfo(o.hexLoader, h, dc, 0);
        else
            (void)o.hexLoader.updateFPModuleCOS(h, dc, reinterpret_cast<const unsigned char*>(kHexImage),
                                                sizeof(kHexImage) - 1, nullptr, nullptr);
        break;
    case 1:
        switch (arg >> 6) {
        case 0:
            (void)qvfuzz::DeviceInfo(o.blockLoader, h, dc,
                                     (arg & 1 ? COSAPI_DEVINFO_SERIALNUMBER : 0u) |
                                         (arg & 2 ? COSAPI_DEVINFO_COSVERSION : 0u));
            break;
        case 1: (void)o.blockLoader.updateFPModuleCOS(h, dc, image.data(), image.size(), nullptr, nullptr); break;
        case 2: (void)o.blockLoader.clearLoaderCOS(h, dc); break;
        default:
            (void)qvfuzz::PassThrough(o.blockLoader, h, dc, COSAPI_CMDSET_TYPE_FRAMED, {0x00, 0x30, 0x00, 0x00, 0x00},
                                      arg);
            break;
        }
        break;
    case 2:
        if ((arg & 0x40) != 0)
            (void)qvfuzz::PassThrough(o.bootLoader, h, dc, COSAPI_CMDSET_TYPE_BINSTREAM, {0x10}, arg);
        else (void)o.bootLoader.downloadFPModuleCOS(h, dc, image.data(), image.size(), nullptr, nullptr);
        break;
    default:
        switch (arg & 0x03) {
        case 0: (void)o.lock.fpModuleToLoader(h, dc); break;
        case 1: (void)o.lock.clearUserCOS(h, dc); break;
        default:
            (void)qvfuzz::PassThrough(o.lock, h, dc, COSAPI_CMDSET_TYPE_LOCKMODULE,
                                      {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0F, 0x00, 0x13}, arg);
            break;
        }
        break;
    }
}

void RunSpi(SPIAPI_WBFFPModule& spi, void* h, _cosDeviceContext* dc, uint8_t arg) {
    switch (arg & 0x03) {
    case 0: {
        qvfuzz::Room<> room(arg >> 2);
        unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
        uint64_t length = room.size();
        const uint32_t ret = spi.spiRead(h, dc, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    case 1: {
        uint8_t level = 0;
        (void)spi.getIntLevel(h, dc, &level);
        break;
    }
    case 2: {
        const unsigned char bytes[] = {0x01, 0x02, 0x03};
        (void)spi.spiWrite(h, dc, bytes, sizeof(bytes));
        break;
    }
    default: (void)((arg & 4) != 0 ? spi.sensorSetReset(h, dc, arg & 8) : spi.setCS(h, dc, arg & 8)); break;
    }
}

void RunUsb(UsbObjects& o, void* h, _cosDeviceContext* dc, const std::string& serial, uint8_t which, uint8_t arg) {
    switch (which % 15) {
    case 0:
    case 1: RunSecure(o.secure, h, dc, arg); break;
    case 2: RunHostBound(o.hostBound, h, dc, serial, arg); break;
    case 3: RunSensor(o.moh160, h, dc, arg); break;
    case 4: RunSensor(o.moh96, h, dc, arg); break;
    case 5: RunSensor(o.moh, h, dc, arg); break;
    case 6: {
        // The match-on-sensor module has no raw frame.
        qvfuzz::Room<> room(64u * (arg & 0x1Fu));
        unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
        uint64_t length = room.size();
        const uint32_t ret = o.mos.getSensorImage(h, dc, arg % 3, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        if ((arg & 0x20) != 0) (void)o.mos.calibrateFP(h, dc);
        break;
    }
    case 7:
    case 8:
    case 9:
    case 10: RunLoaders(o, h, dc, which % 15 - 7, arg); break;
    case 11: RunSpi(o.spi, h, dc, arg); break;
    case 12:
        // Raw bytes both ways: sendCommand with bit 6, else sendCommandEx type 2.
        (void)qvfuzz::PassThrough(o.harvik, h, dc, (arg & 0x40) != 0 ? 0 : int{COSAPI_CMDSET_TYPE_BINSTREAM},
                                  {0x80, 0xCA, 0x00, 0x00, 0x00}, arg);
        break;
    case 13: RunThreaded(o.threaded, h, dc, arg); break;
    default: RunThreaded(o.threadedData, h, dc, arg); break;
    }
}

// The HID row: the module's device information, connect-time preparation,
// signature and loader switch; its list, enrollment, verification and
// image; its self-tests; and its template store.
void RunHidModule(HidModuleObjects& o, void* h, _cosDeviceContext* dc, uint8_t which, uint8_t arg) {
    const auto noWait = [] {};
    qvfuzz::Room<> room(16u * (arg & 0x3Fu));
    unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
    uint64_t length = room.size();
    switch (which % 8) {
    case 0: {
        // Every field the module offers (bit 7), or those of the argument's
        // bits repeated in each byte of the flags.
        unsigned int mask = 0;
        (void)o.dev.getSupportedDevInfo(&mask);
        (void)qvfuzz::DeviceInfo(o.dev, h, dc, (arg & 0x80) != 0 ? mask : mask & (0x01010101u * arg));
        break;
    }
    case 1:
        if ((arg & 0x01) != 0) {
            const unsigned char name[] = "hid-module";
            (void)o.dev.initdevice(h, dc, name, sizeof(name));
        } else if ((arg & 0x02) != 0) {
            (void)o.dev.fpModuleToLoader(h, dc);
        } else {
            const unsigned char digest[32] = {1, 2, 3};
            unsigned long sigLength = room.size();
            const uint32_t ret = o.dev.signWithSM2(h, dc, digest, sizeof(digest), out, &sigLength);
            if (out != nullptr) qvfuzz::CheckWithin(ret, sigLength, room.size());
        }
        break;
    case 2: qvfuzz::ListInto(o.fp, h, dc, arg); break;
    case 3: UsbEnroll(o.fp, h, dc, arg, noWait); break;
    case 4: UsbVerify(o.fp, h, dc, arg, noWait); break;
    case 5: {
        const uint32_t ret = o.fp.getSensorImage(h, dc, arg % 3, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    case 6:
        switch (arg % 3) {
        case 0: (void)o.test.testSM4(h, dc, arg >> 2); break;
        case 1: {
            const uint32_t ret = o.test.testSM2(h, dc, out, &length);
            if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
            break;
        }
        default: (void)o.test.checkDeviceValid(h, dc); break;
        }
        break;
    default: {
        _COSAPI_FPRecord record{};
        record.type = COSAPI_FPDATA_INDEX;
        record.index = arg % 8;
        uint32_t ret = 0;
        switch ((arg >> 3) & 0x03) {
        case 0: ret = o.tlnb.getTemplate(h, dc, &record, out, &length); break;
        case 1: ret = o.tlnb.getHash(h, dc, &record, out, &length); break;
        case 2: ret = o.tlnb.getFingerName(h, dc, &record, reinterpret_cast<char*>(out), &length); break;
        default: {
            uint8_t flag = 0;
            (void)o.tlnb.getMultiFingerFlag(h, dc, &flag);
            break;
        }
        }
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ExchangeLine line(121, &UsbPackets);
    static qvfuzz::ExchangeLine hidLine(123, &UsbHidReports);
    if (line.handle() == nullptr || hidLine.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    const auto ops = qvfuzz::Operations(in, kMaxUsbOperations);
    const Bytes printed = in.run(64);
    std::string serial;
    for (uint8_t c : printed)
        if (c != 0) serial.push_back(static_cast<char>(c));
    if ((setup & 0x40) != 0) {
        hidLine.Script(qvfuzz::NextFormedReplies(in, kMaxUsbReplies));
        BaseAPIEx_HIDKey sender;
        if ((setup & 0x01) != 0) qvfuzz::UseTestKeyBlock(sender);
        _cosDeviceContext dc = qvfuzz::TimedContext(10);
        HidModuleObjects objects(&sender);
        for (const auto& op : ops) RunHidModule(objects, hidLine.handle(), &dc, op.first, op.second);
        return 0;
    }
    line.Script(qvfuzz::NextFormedReplies(in, kMaxUsbReplies));

    BaseAPIEx_WBFKey sender;
    BaseAPIEx_USBMockSPI bridge;
    if ((setup & 0x01) != 0) qvfuzz::UseTestKeyBlock(sender);
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    UsbObjects objects(&sender, &bridge);
    for (const auto& op : ops) RunUsb(objects, line.handle(), &dc, serial, op.first, op.second);
    return 0;
}
