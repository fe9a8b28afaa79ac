// Replies of the secure disks and the tax disk: the Tulm version text and
// disk information record, and the tax operations' use of a reply. The first
// byte picks the parser (bits 0-1) and, for the tax replies, the number of
// bytes asked for; the rest is the reply.
#include <cstdint>
#include <vector>

#include "COSAPI/device/DevAPI_TulmDisk.h"
#include "COSAPI/secondary/TaxAPI_TaxDisk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    // An exactly sized copy, so that a read past the reply is seen.
    const std::vector<uint8_t> in(data + 1, data + size);
    const unsigned char* reply = in.empty() ? nullptr : in.data();
    switch (mode & 3) {
    case 0: {
        unsigned char word[4];
        (void)DevAPI_TulmDisk::parseVersion(reply, in.size(), word);
        break;
    }
    case 1: {
        _Tulm_DiskInfo record;
        (void)DevAPI_TulmDisk::parseDiskInfo(reply, in.size(), &record);
        break;
    }
    case 2: {
        std::vector<unsigned char> out(TaxAPI_TaxDisk::kMaxReplyLen);
        uint64_t len = 0;
        (void)TaxAPI_TaxDisk::takeReply(TaxAPI_TaxDisk::Use::Whole, reply, in.size(), out.data(), &len);
        break;
    }
    default: {
        // The challenge, state and mode reads ask for 1 to 255 bytes.
        uint64_t len = (mode >> 2) == 0 ? 1 : mode >> 2;
        std::vector<unsigned char> out(len);
        (void)TaxAPI_TaxDisk::takeReply(TaxAPI_TaxDisk::Use::First, reply, in.size(), out.data(), &len);
        break;
    }
    }
    return 0;
}
