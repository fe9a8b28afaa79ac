// The tax disk's operations over its sector sender, and the TF-card key's
// PIN object and block disk over the CCore senders, answered by the input,
// with fresh objects for every input. Input: the device (a byte: even the
// tax disk, odd the TF card), then per operation a byte that picks it, a
// byte for its arguments and the device's answers: the tax disk's sectors
// (disk_fuzz_support.h); for the TF card their count (a byte, up to 3),
// each a head byte (bit 0: the data run and a status word after it; else
// the run as it is) and the run, then for the block disk the bytes the
// transport hands over (a run).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/secondary/AuthAPI_CCoreTF.h"
#include "COSAPI/secondary/DiskAPI_CCoreBlockDisk.h"
#include "COSAPI/secondary/TaxAPI_TaxDisk.h"
#include "disk_fuzz_support.h"

namespace {

using qvfuzz::Bytes;
using qvfuzz::Require;
using qvfuzz::Room;

const unsigned char kTaxData[TaxAPI_TaxDisk::kKeyLen] = {0x11, 0x22, 0x33, 0x44};

// The outputs without a capacity hold kMaxReplyLen bytes.
void RunTaxOperation(TaxAPI_TaxDisk& tax, void* h, uint8_t op, uint8_t arg) {
    const uint64_t dataLen = arg % 24;
    Room whole(TaxAPI_TaxDisk::kMaxReplyLen);
    uint64_t length = 0;
    uint32_t ret = COSRet::OK;
    switch (op % 12) {
    case 0: {
        Room room(arg);
        (void)tax.getChallenge(h, nullptr, room.as(), arg);
        Require(room.Intact());
        return;
    }
    case 1: (void)tax.initKey(h, nullptr, kTaxData, (arg & 1) != 0 ? sizeof(kTaxData) : dataLen); return;
    case 2: ret = tax.readProtectPubKey(h, nullptr, whole.as(), &length); break;
    case 3: ret = tax.exportKeys(h, nullptr, arg % 5, whole.as(), &length); break;
    case 4: ret = tax.internalAuth(h, nullptr, kTaxData, dataLen, whole.as(), &length); break;
    case 5: ret = tax.openDiskOnline(h, nullptr, kTaxData, dataLen, whole.as(), &length); break;
    case 6: ret = tax.openDiskOffline(h, nullptr, kTaxData, dataLen, whole.as(), &length); break;
    case 7: (void)tax.externalAuth(h, nullptr, arg % 4, nullptr, 0, kTaxData, dataLen); return;
    case 8: {
        uint32_t state = 0xEEEEEEEE;
        if (tax.getAuthState(h, nullptr, arg % 4, &state) == COSRet::OK) Require(state <= 0xFF);
        return;
    }
    case 9: (void)tax.clearAuthState(h, nullptr); return;
    case 10: (void)tax.setWorkMode(h, nullptr, arg); return;
    default: {
        uint8_t mode = 0;
        (void)tax.getWorkMode(h, nullptr, &mode);
        return;
    }
    }
    Require(whole.Intact());
    Require(ret != COSRet::OK || length <= whole.size());
}

// The block disk's transport: reads hand over the input's bytes (no more
// than the request's length), the size request answers the input's size.
uint32_t BlockTransport(const qvfuzz::ReadScript::Transfer& t, const Bytes& bytes, uint64_t size) {
    if (t.requestBlock == nullptr) return DevIoRet::ARGUMENTBAD;
    switch (t.requestCode) {
    case DiskAPI_CCoreBlockDisk::REQUEST_GET_SIZE:
        static_cast<_device_paramter_getsize_sd*>(t.requestBlock)->ullSize = size;
        return DevIoRet::OK;
    case DiskAPI_CCoreBlockDisk::REQUEST_READ: {
        const auto* block = static_cast<_device_paramter_read_sd*>(t.requestBlock);
        if (block->pbBuffer != nullptr && !bytes.empty())
            memcpy(block->pbBuffer, bytes.data(), std::min<uint64_t>(bytes.size(), block->ullLength));
        return bytes.size() >= block->ullLength ? uint32_t(DevIoRet::OK) : uint32_t(DevIoRet::COMMUNICATE_FAIL);
    }
    default: return DevIoRet::OK;
    }
}

void RunTFCardOperation(AuthAPI_CCoreTF& auth, DiskAPI_CCoreBlockDisk& disk, void* h, uint8_t op, uint8_t arg) {
    if (op % 2 == 0) {
        qvfuzz::RunAuthOperation(auth, h, op / 2, arg);
        return;
    }
    // The block disk's size, reads and writes.
    static const uint8_t kDiskOps[3] = {3, 4, 5};
    qvfuzz::RunDiskOperation(disk, h, kDiskOps[op / 2 % 3], arg, 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ReadScript script(125);
    qvfuzz::Input in(data, size);
    void* h = script.handle();
    const bool tfCard = (in.byte() & 1) != 0;
    if (!tfCard) {
        qvfuzz::QuickSector<BaseAPIEx_TulmQX> sender;
        TaxAPI_TaxDisk tax(&sender);
        qvfuzz::RunOperations(
            in, script,
            [&](qvfuzz::Input& answers) { qvfuzz::AddSectorAnswers(answers, qvtest::disk::kKeyA, script, 3); },
            [&](uint8_t op, uint8_t arg) { RunTaxOperation(tax, h, op, arg); });
    } else {
        BaseAPIEx_CCore sender;
        BaseAPIEx_CCoreCryptStore store;
        AuthAPI_CCoreTF auth(&sender);
        DiskAPI_CCoreBlockDisk disk(&store);
        qvfuzz::RunOperations(
            in, script,
            [&](qvfuzz::Input& answers) {
                const size_t n = answers.byte() % 4;
                for (size_t a = 0; a < n && !answers.empty(); ++a) {
                    const bool withStatus = (answers.byte() & 1) != 0;
                    Bytes answer = answers.run();
                    if (withStatus) {
                        const uint16_t sw = answers.u16();
                        answer.push_back(static_cast<uint8_t>(sw >> 8));
                        answer.push_back(static_cast<uint8_t>(sw));
                    }
                    script.Add(answer);
                }
                const Bytes blockBytes = answers.run();
                const uint64_t diskSize = answers.u32();
                script.OnRequest([blockBytes, diskSize](const qvfuzz::ReadScript::Transfer& t) {
                    return BlockTransport(t, blockBytes, diskSize);
                });
            },
            [&](uint8_t op, uint8_t arg) { RunTFCardOperation(auth, disk, h, op, arg); });
    }
    return 0;
}
