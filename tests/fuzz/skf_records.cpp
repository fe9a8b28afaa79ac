// Smart-key replies: the record parsers on a reply as it came, and the same
// kind of bytes behind the serial binding's exchanges (the challenge, the
// command MAC, the PIN proof, the device, PIN, application, file, container
// and certificate replies, the device family's record and version text, and
// the status of the application, file, container and certificate changes,
// whose file writes go in chunks), each command answered by the next
// scripted reply (fuzz_support.h): framed, noisy, cut short, encrypted,
// silent, ...
//
// Input: an operation byte, the reply for the parsers as a run, then the
// scripted replies; their bodies are APDU answers (data, then SW1 SW2).
#include <vector>

#include "COSAPI/device/DevAPI_SKFKeys.h"
#include "COSAPI/skf/SKFBindings.h"
#include "COSAPI/skf/SKFRecords.h"
#include "skf_fuzz_support.h"

using qvfuzz::Bytes;

namespace {

void ParseRecords(const Bytes& reply) {
    const unsigned char* data = reply.empty() ? nullptr : reply.data();
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_PinInfo pin;
    _COSAPI_SKF_AppOpenInfo app;
    _COSAPI_SKF_FileInfo file;
    (void)SKF_ParseDevInfo(data, reply.size(), &dev);
    (void)SKF_ParsePinInfo(data, reply.size(), &pin);
    (void)SKF_ParseAppOpenInfo(data, reply.size(), &app);
    (void)SKF_ParseFileInfo(data, reply.size(), &file);
    const unsigned char* cert = nullptr;
    uint32_t certLen = 0;
    if (SKF_ParseCertificate(data, reply.size(), &cert, &certLen) == 0 && certLen > 0)
        (void)(cert[0] + cert[certLen - 1]);
}

void Operate(qvfuzz::SerialSKF& key, uint8_t op) {
    SKFAPI_SKFSerial& api = key.api;
    _cosDeviceContext& dc = key.dc;
    void* h = key.h;
    const unsigned char* kKey = qvfuzz::kSm4Key.data();
    static const unsigned char kCmd[] = {0x84, 0x16, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    unsigned char out[64];
    uint64_t outLen = sizeof(out);
    _COSAPI_SKF_DevInfo dev;
    _COSAPI_SKF_PinInfo pin;
    _COSAPI_SKF_AppOpenInfo app;
    _COSAPI_SKF_FileInfo file;
    uint16_t containerId = 0;
    // Names and file contents: up to three write chunks.
    static const std::vector<unsigned char> kBulk(3 * 4096, 0x5A);
    const uint64_t nameLen = (op >> 2) % 17;
    switch (op % 19) {
    case 0: (void)api.genRandom(h, &dc, out, (op >> 2) % sizeof(out)); break;
    case 1:
        (void)api.doCmdMAC(h, &dc, (op & 0x40) ? 0x402 : 0x101, kKey, qvfuzz::kSm4Key.size(), kCmd, sizeof(kCmd), out,
                           &outLen);
        break;
    case 2: (void)api.verifyPin(h, &dc, 1, 1, kKey, (op >> 2) % 17); break;
    case 3: {
        (void)api.getDevInfo(h, &dc, &dev);
        // The device family's record and version text from the next replies.
        DevAPI_SKFSerial device(&key.sender);
        _COSAPI_DevInfo info;
        (void)device.getDeviceInfo(h, &dc, (op & 0x40) ? 0x129818u : 0x8018u, &info);
        break;
    }
    case 4: (void)api.getPinInfo(h, &dc, 1, 1, &pin); break;
    case 5: (void)api.openApplication(h, &dc, kKey, 4, &app); break;
    case 6: (void)api.getFileInfo(h, &dc, 1, kKey, 4, &file); break;
    case 7: (void)api.createContainer(h, &dc, 1, kKey, 4, &containerId); break;
    case 8: (void)api.openContainer(h, &dc, 1, kBulk.data(), nameLen * 4 + 1, &containerId); break;
    case 9: (void)api.deleteContainer(h, &dc, 1, kBulk.data(), nameLen * 4 + 1); break;
    case 10: (void)api.closeContainer(h, &dc, 1, containerId); break;
    case 11: {
        Struct_cosAPPLICATIONINFO info{};
        (void)api.createApplication(h, &dc, (op & 0x40) ? &info : nullptr);
        break;
    }
    case 12: (void)api.deleteApplication(h, &dc, kKey, nameLen); break;
    case 13: (void)api.closeApplication(h, &dc, 1); break;
    case 14: {
        _COSAPI_SKF_FileAttr attr{};
        attr.ulFileSize = 4096;
        (void)api.createFile(h, &dc, 1, &attr);
        break;
    }
    case 15: (void)api.deleteFile(h, &dc, 1, kKey, nameLen); break;
    case 16:
        // A long name leaves room for one command only.
        (void)api.writeFile(h, &dc, 1, (op & 0x40) ? 0xFF00 : 0, kBulk.data(), (op & 0x80) ? 4090 : 4, kBulk.data(),
                            nameLen * 700 + 1);
        break;
    case 17: (void)api.importCertificate(h, &dc, 1, 2, 1, kBulk.data(), nameLen * 700 + 1); break;
    default: (void)api.exportCertificate(h, &dc, 1, 2, 1, (op & 0x40) ? out : nullptr, &outLen); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::RunRecordTarget(data, size, ParseRecords, Operate);
    return 0;
}
