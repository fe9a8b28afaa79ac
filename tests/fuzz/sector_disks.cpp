// The sector disks' family objects over their senders, answered by sectors
// from the input: the Tulm disks, the fingerprint disks (encrypted, and plain
// or the MVRQ disk's beside its PIN and disk objects) and the secure disks,
// with a fresh set of objects for every input. Input: the family (a byte),
// then per operation a byte that picks it (the interface is the byte modulo
// 5, the operation the rest), a byte for its arguments, and the disk's
// answers (disk_fuzz_support.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskBase.h"
#include "COSAPI/device/DevAPI_ReriVuda.h"
#include "COSAPI/device/DevAPI_TulmDisk.h"
#include "COSAPI/fingerprint/FPAPI_FPDiskMVRQ.h"
#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"
#include "COSAPI/secondary/DiskAPI_FPDiskBase.h"
#include "COSAPI/secondary/DiskAPI_SecureDisk.h"
#include "COSAPI/secondary/DiskAPI_TulmDisk.h"
#include "disk_fuzz_support.h"

namespace {

using qvfuzz::Require;

struct SectorFamily {
    std::unique_ptr<BaseAPIEx> sender;  // outlives the objects below
    std::unique_ptr<FPAPI> fp;
    std::unique_ptr<AuthAPI> auth;
    std::unique_ptr<DevAPI> dev;
    std::unique_ptr<DiskAPI> disk;
    qvfuzz::Bytes key;
    // The family's own operations.
    std::function<void(void* h, uint8_t op, uint8_t arg)> own;
};

const unsigned char kDiskName[] = "fuzz0";

// The Tulm disk's connect (random, authentication, third-party connect),
// random, disk information and partition records.
void TulmOwn(DevAPI_TulmDisk& dev, DiskAPI_TulmDisk& disk, void* h, uint8_t op, uint8_t arg) {
    switch (op % 5) {
    case 4: (void)dev.initdevice(h, nullptr, kDiskName, sizeof(kDiskName)); break;
    case 0: {
        unsigned long length = 0;
        const uint32_t ret = qvfuzz::HandOut<unsigned long>(
            arg % 40, (arg & 0x80) != 0,
            [&](unsigned char* out, unsigned long* n) { return dev.genRandom(h, nullptr, out, n); }, &length);
        Require(ret != COSRet::OK || length == DevAPI_TulmDisk::kRandomLen);
        break;
    }
    case 1: {
        _Tulm_DiskInfo info;
        if (dev.getDiskInfo(h, nullptr, &info) == COSRet::OK) {
            Require(info.szText1[sizeof(info.szText1) - 1] == '\0' && info.szText2[sizeof(info.szText2) - 1] == '\0' &&
                    info.szText3[sizeof(info.szText3) - 1] == '\0');
        }
        break;
    }
    case 2: {
        _TulmUSBDevLunInfoAll all;
        if (disk.getAllPartitionInfo(h, nullptr, &all) == COSRet::OK) Require(all.ulLunCount <= 4);
        break;
    }
    default: {
        const uint64_t capacity = arg % 6;
        qvfuzz::Room room(capacity * sizeof(_TulmUSBDevLunInfo));
        uint64_t count = capacity;
        const bool counting = (arg & 0x80) != 0;
        const uint32_t ret =
            disk.getPartitionInfo(h, nullptr, counting ? nullptr : room.as<_TulmUSBDevLunInfo>(), &count);
        Require(room.Intact());
        Require(ret != COSRet::OK || counting || count <= capacity);
        break;
    }
    }
}

// Host authentication of the disks that authenticate the host, and the
// connect that starts with it; the secure disk also passes an APDU through
// (through the interface's variable-argument entry with arg's bit 6).
template <class Dev>
void HostAuthOwn(Dev& dev, void* h, uint8_t op, uint8_t arg) {
    if (op % 3 == 0) {
        (void)dev.externalAuth(h, nullptr, static_cast<unsigned long>(arg % 3));
        return;
    }
    if (op % 3 == 2) {
        (void)dev.initdevice(h, nullptr, kDiskName, sizeof(kDiskName));
        return;
    }
    if constexpr (std::is_same_v<Dev, DevAPI_ReriVuda>) {
        static const unsigned char kApdu[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
        (void)qvfuzz::HandOut<unsigned long>(arg % 64, (arg & 0x80) != 0, [&](unsigned char* out, unsigned long* n) {
            if ((arg & 0x40) != 0)
                return static_cast<DevAPI&>(dev).sendCommandEx(
                    h, nullptr, static_cast<unsigned int>(COSAPI_CMDSET_TYPE_UKEYBIN), kApdu,
                    static_cast<unsigned long>(sizeof(kApdu)), out, n);
            return dev.sendCommandEx(h, nullptr, COSAPI_CMDSET_TYPE_UKEYBIN, kApdu, sizeof(kApdu), out, n);
        });
    }
}

SectorFamily MakeFamily(uint8_t which) {
    namespace disk = qvtest::disk;
    using qvfuzz::QuickSector;
    using qvfuzz::Unpaused;
    SectorFamily f;
    switch (which % 4) {
    case 0: {
        auto* s = new QuickSector<BaseAPIEx_Tulm>;
        f.sender.reset(s);
        f.fp.reset(new FPAPI_TulmDisk(s));
        f.auth.reset(new AuthAPI_TulmDisk(s));
        auto* dev = new DevAPI_TulmDisk(s);
        f.dev.reset(dev);
        auto* d = new Unpaused<DiskAPI_TulmDisk>(s);
        f.disk.reset(d);
        f.key = disk::kKeyB;
        f.own = [dev, d](void* h, uint8_t op, uint8_t arg) { TulmOwn(*dev, *d, h, op, arg); };
        break;
    }
    case 1: {
        auto* s = new QuickSector<BaseAPIEx_TulmQX>;
        f.sender.reset(s);
        f.fp.reset(new FPAPI_FPDiskType3(s, true));
        f.auth.reset(new AuthAPI_FPDiskType3(s, true));
        auto* dev = new DevAPI_FPDiskType1(s, true);
        f.dev.reset(dev);
        f.disk.reset(new Unpaused<DiskAPI_FPDiskType3>(s, true));
        f.key = disk::kKeyA;
        f.own = [dev](void* h, uint8_t op, uint8_t arg) { HostAuthOwn(*dev, h, op, arg); };
        break;
    }
    case 2: {
        // Plain fingerprint objects (or, with bit 2, the MVRQ disk's) beside
        // the MVRQ disk's, which go under key A.
        auto* s = new QuickSector<BaseAPIEx_TulmQX>;
        f.sender.reset(s);
        if ((which & 0x04) != 0) f.fp.reset(new FPAPI_FPDiskMVRQ(s));
        else f.fp.reset(new FPAPI_FPDiskType1(s, false));
        f.auth.reset(new AuthAPI_FPDiskMVRQ(s));
        auto* dev = new DevAPI_FPDiskType2(s, false);
        f.dev.reset(dev);
        f.disk.reset(new Unpaused<DiskAPI_FPDiskMVRQ>(s));
        f.key = disk::kKeyA;
        f.own = [dev](void* h, uint8_t op, uint8_t arg) { HostAuthOwn(*dev, h, op, arg); };
        break;
    }
    default: {
        auto* s = new QuickSector<BaseAPIEx_ReriVuda>;
        f.sender.reset(s);
        f.auth.reset(new AuthAPI_Safe2Disk(s));
        auto* dev = new DevAPI_ReriVuda(s);
        f.dev.reset(dev);
        if ((which & 0x04) != 0) f.disk.reset(new Unpaused<DiskAPI_Safe2Disk>(s));
        else f.disk.reset(new Unpaused<DiskAPI_ReriVuda>(s));
        f.key = disk::kKeyA;
        f.own = [dev](void* h, uint8_t op, uint8_t arg) { HostAuthOwn(*dev, h, op, arg); };
        break;
    }
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ReadScript script(123);
    qvfuzz::Input in(data, size);
    SectorFamily f = MakeFamily(in.byte());
    void* h = script.handle();
    qvfuzz::RunOperations(
        in, script, [&](qvfuzz::Input& answers) { qvfuzz::AddSectorAnswers(answers, f.key, script, 4); },
        [&](uint8_t pick, uint8_t arg) {
            const uint8_t op = pick / 5;
            switch (pick % 5) {
            case 0:
                if (f.fp) qvfuzz::RunFPOperation(*f.fp, h, op, arg);
                break;
            case 1: qvfuzz::RunAuthOperation(*f.auth, h, op, arg); break;
            case 2: qvfuzz::RunDevOperation(*f.dev, h, op, arg); break;
            case 3: qvfuzz::RunDiskOperation(*f.disk, h, op, arg, 512); break;
            default: f.own(h, op, arg); break;
            }
        });
    return 0;
}
