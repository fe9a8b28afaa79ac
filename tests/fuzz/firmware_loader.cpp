// Firmware images given to the loaders: the record-stream loader and the
// encrypted-block loaders of the serial module and of the lock module,
// through the facade, with the loader answering every command with one
// status byte; and the module version texts the update and download
// decisions read.
//
// Input: the loader and operation, the status byte, the module's version
// text and the table's version text (runs), then the image.
#include <algorithm>
#include <cstring>
#include <string>

#include "COSAPI/COSAPI.h"
#include "devices/FingerDevice.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

void Progress(void*, unsigned long) {}

// A text up to its first zero byte.
std::string Text(const Bytes& b) {
    return std::string(b.begin(), std::find(b.begin(), b.end(), 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const _COSAPI_COSTYPE kLoaders[] = {32, 213, 227, 47};
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input in(data, size);
    const uint8_t head = in.byte();
    const uint8_t status = in.byte();
    const std::string deviceVersion = Text(in.run(160));
    const std::string tableVersion = Text(in.run(160));
    const Bytes image = in.rest();

    unsigned char variant = 0;
    FingerDevice::get_to_loader_version(deviceVersion.c_str(), variant);
    FingerDevice::check_need_update(tableVersion.c_str(), deviceVersion.c_str());
    FingerDevice::check_need_download(tableVersion.c_str(), deviceVersion.c_str());

    const _COSAPI_COSTYPE cosType = kLoaders[head & 0x03];
    const uint8_t moduleAddress[4] = {0xFF, 0xFF, 0x00, 0x00};
    line.Script({});
    line.AnswerAlways(cosType == 227 ? qvfuzz::LockPacket(moduleAddress, 0x00, {status}, true)
                                     : qvfuzz::ModuleFrame({status}));

    _COSAPIContext* ctx = nullptr;
    if (COSAPI_Inner_InitContext(&ctx, line.handle(), cosType) != 0) return 0;
    _cosDeviceContext dc = qvfuzz::TimedContext(100);
    const unsigned char* bytes = image.empty() ? nullptr : image.data();
    if (head & 0x04) {
        COSAPI_FPModule_DownloadCOS(ctx, &dc, bytes, image.size(), Progress, nullptr);
    } else {
        COSAPI_FPModule_UpdateCOS(ctx, &dc, bytes, image.size(), (head & 0x08) ? Progress : nullptr, nullptr);
    }
    COSAPI_Inner_FreeContext(ctx);
    return 0;
}
