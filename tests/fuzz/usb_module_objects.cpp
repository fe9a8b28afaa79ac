// Fuzz target: the USB module objects and loaders over their senders on the
// fake transport: the secure-connection module's handshake, reconnect,
// enrolment nonce, identify and slot-table replies; the host-bound module's
// enrolment with the host serial (a program printing bytes of the input); the
// sensor families' images, frames and sensor parameters; the hex-line and
// block loaders' device information and replies; the sensor chip's boot
// loader; the USB lock module's acknowledges; and the USB-to-SPI bridge. A
// fresh set of objects per input; every room handed out is guarded.
//
// Input: a set-up byte (bit 0 the packet sender's key block in force), the
// operations (fuzz_support.h: a count byte, then which and an argument for
// each), the host serial as a run (up to 64 bytes), then the replies, each a
// form byte and a run. Form bits 0-1: 0 a module frame around the run (bit 2:
// encrypted under the key block), 1 the run and 90 00, 2 the run as it is,
// each in a tagged packet; 3 the run raw (bit 2: a lock packet around it, bit
// 3 with the CRC-16 check).
#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSAPI_Blob.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/device/DevAPI_USBLockModule.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule_internal.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"
#include "family_fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxUsbOperations = 6;
constexpr size_t kMaxUsbReplies = 40;

std::vector<Bytes> UsbPackets(const Bytes&, const Bytes& entry) {
    static const uint8_t kAnyAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    const bool variant = (r.form & 0x04) != 0;
    switch (r.form & 0x03) {
    case 0:
        return {qvfuzz::Tagged(variant ? qvfuzz::EncodeReply(qvfuzz::ReplyKind::Encrypted, r.bytes)
                                       : qvfuzz::ModuleFrame(r.bytes))};
    case 1: {
        Bytes message;
        (void)qvfuzz::WithStatusWord(qvfuzz::ScriptedReply{0, r.bytes}, &message);
        return {qvfuzz::Tagged(message)};
    }
    case 2: return {qvfuzz::Tagged(r.bytes)};
    default:
        if (variant) return {qvfuzz::LockPacket(kAnyAddress, 0x07, r.bytes, (r.form & 0x08) != 0)};
        return {r.bytes};
    }
}

struct UsbObjects {
    UsbObjects(BaseAPIEx_WBFKey* s, BaseAPIEx_USBMockSPI* bridge)
        : secure(s), hostBound(s), moh160(s), moh96(s), moh(s), mos(s), hexLoader(s), blockLoader(s), bootLoader(s),
          lock(s), spi(bridge) {}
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
};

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
    switch (which % 12) {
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
    case 10: RunLoaders(o, h, dc, which - 7, arg); break;
    default: RunSpi(o.spi, h, dc, arg); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ExchangeLine line(121, &UsbPackets);
    if (line.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    const auto ops = qvfuzz::Operations(in, kMaxUsbOperations);
    const Bytes printed = in.run(64);
    std::string serial;
    for (uint8_t c : printed)
        if (c != 0) serial.push_back(static_cast<char>(c));
    line.Script(qvfuzz::NextFormedReplies(in, kMaxUsbReplies));

    BaseAPIEx_WBFKey sender;
    BaseAPIEx_USBMockSPI bridge;
    if ((setup & 0x01) != 0) qvfuzz::UseTestKeyBlock(sender);
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    UsbObjects objects(&sender, &bridge);
    for (const auto& op : ops) RunUsb(objects, line.handle(), &dc, serial, op.first, op.second);
    return 0;
}
