// Loaders and senders of the serial and vendor paths, each connection's
// objects built fresh for the input over a line on the fake transport: the
// fingerprint disk's loader and its vendor command blocks, the J862 loader
// (text lines and module frames on one line), the 4201 boot ROM, the HID
// record loaders, the MVRQ disk's module records and its vendor-mode and
// loader switches, the plain serial module, the 4202 block device, the
// mass-storage module bridges and the USB-to-SPI bridge. Replies are built
// well-formed by the family's codec or go raw; every buffer the caller hands
// in has guard bytes behind its room. The MVRQ switches pause for hundreds of
// milliseconds: the fuzz build moves the clock on instead (CommUtil_Sleep),
// the replay builds wait them out.
//
// Input: the family (byte), 1 to 3 operations (fuzz_support.h), the command
// for pass-through (a run), the image for the loaders (a run), the caller's
// room (u16), then the replies: each a kind byte and its body as a run.
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPIFamilies.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/DeviceIo/CommUtility/alg_cipher.h"
#include "COSAPI/commands/CmdProtocal_4202Dravel.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/ProtocalParam_4202Dravel.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "COSAPI/commands/SectorDiskDefaults.h"
#include "COSAPI/device/DevAPI_FPDiskLoader.h"
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"
#include "COSAPI/device/DevAPI_Serial4201Loader.h"
#include "COSAPI/device/DevAPI_SerialJ862Loader.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "COSAPI/skf/SKFAPI.h"
#include "line_fuzz_support.h"

using qvfuzz::Bytes;
using qvfuzz::ReplyLine;
using qvfuzz::ReplySpec;

namespace {

using Parts = std::vector<Bytes>;

// Kind bit 0 (where a codec has a well-formed form): the body as it came.
bool LoaderRaw(const ReplySpec& spec) {
    return (spec.kind & 0x01) != 0;
}

Parts LoaderRawCodec(const ReplySpec& spec, const Bytes&) {
    return {spec.body};
}

// Module frames of every kind (fuzz_support.h).
Parts LoaderModuleCodec(const ReplySpec& spec, const Bytes&) {
    const auto kind =
        static_cast<qvfuzz::ReplyKind>((spec.kind & 0x0F) % static_cast<uint8_t>(qvfuzz::ReplyKind::Count));
    return {qvfuzz::EncodeReply(kind, spec.body, static_cast<uint8_t>(spec.kind >> 4))};
}

// The J862 line: raw, a "U" line of the body in hex text, or a module frame.
Parts LoaderJ862Codec(const ReplySpec& spec, const Bytes& sent) {
    switch (spec.kind % 3) {
    case 0: return {spec.body};
    case 1: {
        static const char kHex[] = "0123456789ABCDEF";
        Bytes line = {'U'};
        for (uint8_t b : spec.body) {
            line.push_back(static_cast<uint8_t>(kHex[b >> 4]));
            line.push_back(static_cast<uint8_t>(kHex[b & 0x0F]));
        }
        line.push_back('\n');
        return {line};
    }
    default: return LoaderModuleCodec(ReplySpec{static_cast<uint8_t>(spec.kind >> 2), spec.body}, sent);
    }
}

// The 4201 boot ROM: a 4-byte header counting the body (bytes 2-3), then the body.
Parts Loader4201Codec(const ReplySpec& spec, const Bytes&) {
    if (LoaderRaw(spec)) return {spec.body};
    const size_t n = spec.body.size() & 0xFFFF;
    Bytes out = {0x52, static_cast<uint8_t>(spec.kind >> 1), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), spec.body.begin(), spec.body.begin() + static_cast<std::ptrdiff_t>(n));
    return {out};
}

// HID input reports of a report block: the receive prefix, the tag, the
// length (2, high first) and the data, then the prefix, a sequence byte and
// the data; each report zero-filled to the block's size.
template <class Param>
Parts LoaderHidCodec(const ReplySpec& spec, const Bytes&) {
    if (LoaderRaw(spec)) return {spec.body};
    const Param param;
    const size_t size = param.m_reportSize;
    const Bytes prefix(param.m_recvPrefix, param.m_recvPrefix + param.m_recvPrefixLen);
    Parts reports;
    size_t at = 0;
    const Bytes& body = spec.body;
    for (uint8_t sequence = 0; reports.empty() || at < body.size(); ++sequence) {
        Bytes report = prefix;
        if (reports.empty()) {
            if (param.m_tagEnabled) report.push_back(param.m_tag);
            report.push_back(static_cast<uint8_t>(body.size() >> 8));
            report.push_back(static_cast<uint8_t>(body.size()));
        } else {
            report.push_back(sequence - 1);
        }
        const size_t take = std::min(body.size() - at, size > report.size() ? size - report.size() : 0);
        if (take == 0 && !reports.empty()) break;
        report.insert(report.end(), body.begin() + static_cast<std::ptrdiff_t>(at),
                      body.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        report.resize(std::max(report.size(), size), 0);
        reports.push_back(report);
    }
    return reports;
}

// A 512-byte sector of the fingerprint disk: 3 bytes, cmd, 1 byte, status,
// LEN, the body as field, its CRC; under key A unless bit 1 is set.
Parts LoaderSectorCodec(const ReplySpec& spec, const Bytes&) {
    if (LoaderRaw(spec)) return {spec.body};
    const size_t n = std::min<size_t>(spec.body.size(), CmdProtocal_Tulm::kTrailerAt - 10);
    Bytes plain(512, 0);
    plain[3] = static_cast<uint8_t>(spec.kind >> 2);
    plain[5] = static_cast<uint8_t>((spec.kind & 0x04) != 0 ? 0x00 : spec.kind >> 3);
    plain[6] = static_cast<uint8_t>(n >> 8);
    plain[7] = static_cast<uint8_t>(n);
    std::copy(spec.body.begin(), spec.body.begin() + static_cast<std::ptrdiff_t>(n), plain.begin() + 8);
    const uint16_t crc = CmdProtocal::crc16_calc(plain.data(), 8 + n);
    plain[8 + n] = static_cast<uint8_t>(crc >> 8);
    plain[9 + n] = static_cast<uint8_t>(crc);
    if ((spec.kind & 0x02) != 0) return {plain};
    static const CmdCryptParam* key = [] {
        auto* block = new CmdCryptParam();
        (void)block->setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB,
                                reinterpret_cast<const unsigned char*>(SectorDiskDefaults::kKeyA),
                                SectorDiskDefaults::kKeyLen, nullptr, 0);
        return block;
    }();
    Bytes cipher(plain.size());
    uint64_t outLen = cipher.size();
    if (CommUtil_aes256_ecb(key->m_key, CMDCRYPT_BUFFER_SIZE, plain.data(), plain.size(), cipher.data(), &outLen, 0,
                            1) != 0)
        return {plain};
    return {cipher};
}

// A 4202 answer: "EFAS", the transaction id of the last command, status,
// length, checksum, payload; a block's worth per transfer.
Parts Loader4202Codec(const ReplySpec& spec, const Bytes& sent) {
    if (LoaderRaw(spec)) return {spec.body};
    const size_t n = std::min<size_t>(spec.body.size(), CMDSET_INDATA_SIZE - CmdProtocal_4202Dravel::kHeaderLen);
    const uint16_t status = (spec.kind & 0x02) != 0 ? spec.kind >> 2 : 0;
    Bytes out(ProtocalParam_4202Dravel::m_magic_number_recv, ProtocalParam_4202Dravel::m_magic_number_recv + 4);
    out.push_back(sent.size() > 5 ? sent[4] : 0);
    out.push_back(sent.size() > 5 ? sent[5] : 0);
    out.push_back(static_cast<uint8_t>(status >> 8));
    out.push_back(static_cast<uint8_t>(status));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), spec.body.begin(), spec.body.begin() + static_cast<std::ptrdiff_t>(n));
    const uint16_t sum = CmdProtocal_4202Dravel::calc_checksum(out, true);
    out[10] = static_cast<uint8_t>(sum >> 8);
    out[11] = static_cast<uint8_t>(sum);
    out.resize((out.size() + CmdProtocal_4202Dravel::kBlockLen - 1) / CmdProtocal_4202Dravel::kBlockLen *
                   CmdProtocal_4202Dravel::kBlockLen,
               0);
    // A long answer is read once as the first block, then again whole.
    if (out.size() > CmdProtocal_4202Dravel::kBlockLen)
        return {Bytes(out.begin(), out.begin() + CmdProtocal_4202Dravel::kBlockLen), out};
    return {out};
}

struct LoaderFamily {
    _COSAPI_COSTYPE cosType;
    ReplyLine::Mode mode;
    qvfuzz::ReplyCodec codec;
};

const LoaderFamily kLoaderFamilies[] = {
    {23, ReplyLine::Mode::Transfer, LoaderRawCodec},                        // fingerprint disk loader
    {34, ReplyLine::Mode::Stream, LoaderJ862Codec},                         // J862 loader
    {233, ReplyLine::Mode::Stream, Loader4201Codec},                        // 4201 boot ROM
    {31, ReplyLine::Mode::Transfer, LoaderHidCodec<ProtocalParam_HIDKey>},  // HID record loader
    {184, ReplyLine::Mode::Transfer, LoaderHidCodec<ProtocalParam_RZ418>},  // HID lock loader
    {17, ReplyLine::Mode::Transfer, LoaderSectorCodec},                     // MVRQ fingerprint disk
    {142, ReplyLine::Mode::Stream, LoaderRawCodec},                         // plain serial module
    {188, ReplyLine::Mode::Transfer, Loader4202Codec},                      // 4202 block device
    {33, ReplyLine::Mode::Transfer, LoaderModuleCodec},                     // mass-storage module
    {229, ReplyLine::Mode::Transfer, LoaderModuleCodec},                    // mass-storage pass-through
    {141, ReplyLine::Mode::Transfer, LoaderRawCodec},                       // USB-to-SPI bridge
};

void LoaderProgress(void*, unsigned long) {}

struct LoaderCall {
    void* h;
    _cosDeviceContext* dc;
    COSInstance* objects;
    const Bytes& command;
    const Bytes& image;
    size_t room;
};

// One operation on the connection's objects; arg picks its variant.
void LoaderOperate(const LoaderCall& c, uint8_t which, uint8_t arg) {
    DevAPI* dev = c.objects->m_pDevAPI;
    const unsigned char* command = c.command.empty() ? nullptr : c.command.data();
    const unsigned char* image = c.image.empty() ? nullptr : c.image.data();
    qvfuzz::GuardedRoom room(c.room);
    switch (which % 12) {
    case 0: {
        if (dev == nullptr) break;
        unsigned int mask = 0;
        if (dev->getSupportedDevInfo(&mask) != 0) mask = 0x01010101u * arg;
        _COSAPI_DevInfo info;
        memset(&info, 0, sizeof(info));
        (void)dev->getDeviceInfo(c.h, c.dc, (arg & 1) ? mask : (mask & (0x01010101u * arg)), &info);
        break;
    }
    case 1:
        if (dev != nullptr) (void)dev->initdevice(c.h, c.dc, nullptr, 0);
        break;
    case 2:
    case 3: {
        if (dev == nullptr) break;
        unsigned long length = room.room();
        unsigned char* out = (arg & 0x80) ? nullptr : room.data();
        const uint32_t ret =
            (which % 12) == 2
                ? dev->sendCommand(c.h, c.dc, command, static_cast<unsigned long>(c.command.size()), out, &length)
                : dev->sendCommandEx(c.h, c.dc, arg & 0x03, command, static_cast<unsigned long>(c.command.size()), out,
                                     &length);
        if (out != nullptr) qvfuzz::CheckReported(ret, length, room.room());
        break;
    }
    case 4:
    case 5: {
        // The disk loader's image slots take other arguments: its own calls below.
        if (dev == nullptr || dynamic_cast<DevAPI_FPDiskLoader*>(dev) != nullptr) break;
        const COSAPI_ProgressCallback progress = (arg & 1) ? LoaderProgress : nullptr;
        void* const user = nullptr;
        if ((which % 12) == 4)
            (void)dev->updateCOS(c.h, c.dc, image, static_cast<unsigned long>(c.image.size()), progress, user,
                                 static_cast<unsigned int>(arg >> 1));
        else (void)dev->downloadCOS(c.h, c.dc, image, static_cast<unsigned long>(c.image.size()), progress, user);
        break;
    }
    case 6: {
        if (dev == nullptr) break;
        unsigned long length = room.room();
        const uint32_t ret = dev->getChallenge(c.h, c.dc, (arg & 1) ? nullptr : room.data(), &length);
        if ((arg & 1) == 0) qvfuzz::CheckReported(ret, length, room.room());
        break;
    }
    case 7: {
        if (dev == nullptr) break;
        unsigned long length = room.room();
        const uint32_t ret = dev->readISO(c.h, c.dc, static_cast<unsigned long>(arg), room.data(), &length);
        qvfuzz::CheckReported(ret, length, room.room());
        break;
    }
    case 8:
        // The loaders' own steps.
        if (auto* fd = dynamic_cast<DevAPI_FPDiskLoader*>(dev)) {
            if (arg & 1) (void)fd->handshake(c.h, c.dc);
            else (void)fd->downloadCOSFile(c.h, c.dc, image, c.image.size(), 0x1000u * (arg >> 1));
        } else if (auto* j862 = dynamic_cast<DevAPI_SerialJ862Loader*>(dev)) {
            if (arg & 1)
                (void)j862->downloadCOSFile(c.h, c.dc, image, static_cast<unsigned long>(c.image.size()),
                                            LoaderProgress, nullptr);
            else
                (void)j862->updateFPModuleCOS(c.h, c.dc, image, static_cast<unsigned long>(c.image.size()),
                                              LoaderProgress, nullptr);
        } else if (auto* boot = dynamic_cast<DevAPI_Serial4201Loader*>(dev)) {
            unsigned char digest[DevAPI_Serial4201Loader::kDigestSize];
            (void)boot->sha256_verify(c.h, c.dc, 0x10001000u, arg, 0, digest);
        } else if (auto* mvrq = dynamic_cast<DevAPI_FPDiskMVRQ*>(dev)) {
            (void)mvrq->updateFPModuleCOS(c.h, c.dc, image, static_cast<unsigned long>(c.image.size()), LoaderProgress,
                                          nullptr);
        }
        break;
    case 9:
        if (dev != nullptr) (void)dev->switchSerialParameter(c.h, c.dc, (arg & 1) ? 115200 : 57600, 0, 0, 0, 0);
        break;
    case 10:
        if (FPAPI* fp = c.objects->m_pFPAPI) {
            _COSAPI_FPRecord records[4] = {};
            uint64_t count = arg % 5;
            for (_COSAPI_FPRecord& r : records) r.type = (arg & 0x80) ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
            const uint32_t ret = fp->getFPList(c.h, c.dc, (arg & 0x40) ? nullptr : records, &count);
            if ((arg & 0x40) == 0 && ret == 0 && count > arg % 5) __builtin_trap();
            for (_COSAPI_FPRecord& r : records) COSAPI_FreeFPRecord(&r);
        }
        break;
    default:
        if (SPIAPI* spi = c.objects->m_pSPIAPI) {
            uint64_t length = room.room();
            const uint32_t ret = spi->spiRead(c.h, c.dc, room.data(), &length);
            qvfuzz::CheckReported(ret, length, room.room());
            uint8_t level = 0;
            (void)spi->getIntLevel(c.h, c.dc, &level);
        } else if (SKFAPI* skf = c.objects->m_pSKFAPI) {
            _COSAPI_SKF_DevInfo info;
            (void)skf->getDevInfo(c.h, c.dc, &info);
            // With bit 7 the family's test objects read a key usage too.
            uint32_t usage = 0;
            if (TestAPI* test = c.objects->m_pTestAPI; test != nullptr && (arg & 0x80) != 0)
                (void)test->getQuantumKeyUsage(c.h, c.dc, arg & 0x03, &usage);
        } else if (dev != nullptr) {
            (void)dev->toLoader(c.h, c.dc, 0UL, 0UL, static_cast<unsigned int>(arg % 5));
        }
        break;
    }
    room.Check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReplyLine line(122);
    qvfuzz::Input in(data, size);
    const LoaderFamily& family = kLoaderFamilies[in.byte() % (sizeof(kLoaderFamilies) / sizeof(kLoaderFamilies[0]))];
    const auto ops = qvfuzz::Operations(in, 3);
    const Bytes command = in.run(300);
    const Bytes image = in.run(2048);
    const size_t room = in.u16() % 1024;
    line.Script(family.mode, family.codec, qvfuzz::NextSpecs(in, 12));

    _COSAPIContext* ctx = nullptr;
    if (COSAPI_Inner_InitContext(&ctx, line.handle(), family.cosType) != 0) return 0;
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    const LoaderCall call{line.handle(), &dc, ctx->instance, command, image, room};
    for (const auto& op : ops) LoaderOperate(call, op.first, op.second);
    COSAPI_Inner_FreeContext(ctx);
    return 0;
}
