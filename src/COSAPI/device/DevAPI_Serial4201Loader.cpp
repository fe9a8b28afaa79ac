/*
 * Drives the 4201 boot ROM over a serial sender to load a COS image into flash, and reads the
 * module version from the same ROM. Every boot-ROM operation goes through exchange. exchange looks
 * the command up in kCommands for its length field, timeout and reply rule, builds the frame with
 * compose_cmd, and sends it. It then parses the reply with parse_cmd_recv and judges it with
 * checkReply. downloadCOSFile works from the flash base stored by setBaseAddress: boot
 * configuration into RAM, erase, chunked programming, a SHA-256 comparison, the enable routine
 * with its marker check, then a reset.
 */
#include "COSAPI/device/DevAPI_Serial4201Loader.h"

#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/alg_hash.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/Serial4201LoaderDefaults.h"

namespace {

using L = DevAPI_Serial4201Loader;

// First byte of every outgoing frame.
constexpr unsigned char kFrameStart = 0x52;  // "R"

// What a reply's data must be for the command to have succeeded.
enum class Accept {
    NoData,       // N = 0
    AnyData,      // any N
    SegmentEcho,  // N >= 4, bytes 2-3 (low byte first) the segment asked for
    Marker,       // N >= 4, bytes 0-3 (low byte first) the enable routine's marker
    Digest,       // N = 32
    NoReply,      // nothing is read
};

// Length field: a number of bytes asked for, or the length of the data sent.
constexpr uint32_t kDataLength = 0x10000;

// One row per boot-ROM command. It holds the value for the frame's length field (kDataLength means
// the data's own length), the receive timeout for that command and the rule its reply must meet.
struct BootCommand {
    uint8_t code;
    uint32_t lengthField;
    uint64_t timeoutMs;
    Accept accept;
};

// Looked up by code through commandOf. A code missing from this table makes exchange and
// checkReply return ARGUMENTBAD. The erase and the two hash rows get the longest timeout, 20000
// ms.
const BootCommand kCommands[] = {
    {L::kCmdSerialSpeed, kDataLength, 3000, Accept::NoData},
    {L::kCmdVersion, 36, 3000, Accept::AnyData},
    {L::kCmdSegment, 4, 3000, Accept::SegmentEcho},
    {L::kCmdReadMemory, 512, 5000, Accept::Marker},
    {L::kCmdWriteMemory, kDataLength, 5000, Accept::NoData},
    {L::kCmdPageErase, kDataLength, 20000, Accept::NoData},
    {L::kCmdProgram, kDataLength, 5000, Accept::NoData},
    {L::kCmdRun, 0, 5000, Accept::NoData},
    {L::kCmdHashRange, kDataLength, 20000, Accept::NoData},
    {L::kCmdHashResult, 32, 20000, Accept::Digest},
    {L::kCmdReset, 0, 5000, Accept::NoReply},
};

// Linear search that returns the first row with the code, or null.
const BootCommand* commandOf(uint8_t code) {
    for (const BootCommand& c : kCommands) {
        if (c.code == code) {
            return &c;
        }
    }
    return nullptr;
}

// Serial speeds: 40,000,000 / (16 x rate), the integer part high byte first,
// then the fraction in 64ths.
struct SpeedRow {
    unsigned int rate;
    unsigned char divisor[3];
};

// switchSerialParameter refuses any rate not listed here with NOT_SUPPORTED. The three divisor
// bytes of a matching row go out as the command's data.
const SpeedRow kSpeeds[] = {
    {9600, {0x01, 0x04, 0x1B}},  {19200, {0x00, 0x82, 0x0D}},  {38400, {0x00, 0x41, 0x07}},
    {57600, {0x00, 0x2B, 0x1A}}, {115200, {0x00, 0x15, 0x2D}},
};

// High byte first: 0x12345678 is written as 12 34 56 78.
void putBe32(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

}  // namespace

DevAPI_Serial4201Loader::DevAPI_Serial4201Loader(BaseAPIEx_Serial4201* sender) : DevAPI_WithPassThrough(sender) {}

DevAPI_Serial4201Loader::~DevAPI_Serial4201Loader() = default;

// ---- frames ----

uint32_t DevAPI_Serial4201Loader::compose_cmd(uint8_t code, uint8_t p1, uint8_t p2, uint16_t length,
                                              const unsigned char* data, uint64_t dataLength,
                                              std::vector<unsigned char>* frame) {
    // Frame: start byte, code, p1, p2, the 16-bit length field high byte first, then the data. For
    // example, p1 0x12, p2 0x34, length 4 and data d0..d3 give 52, code, 12, 34, 00, 04, d0, d1,
    // d2, d3. The frame is built inside COSAPI_TryAlloc, and that call's result is returned.
    if (frame == nullptr || (data == nullptr && dataLength > 0)) {
        return COSRet::ARGUMENTBAD;
    }
    return COSAPI_TryAlloc([&] {
        frame->assign(
            {kFrameStart, code, p1, p2, static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
        if (dataLength > 0) {
            frame->insert(frame->end(), data, data + dataLength);
        }
    });
}

// Reply layout: two bytes skipped, a 16-bit count high byte first, then count bytes of data. *data
// points into reply, so it is valid only while that buffer lives. A reply shorter than 4 + count
// bytes fails through the ByteReader. The command code is not used.
uint32_t DevAPI_Serial4201Loader::parse_cmd_recv(const unsigned char* reply, uint64_t replyLength, uint8_t, uint64_t* n,
                                                 const unsigned char** data) {
    if (n == nullptr || data == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    ByteReader r(reply, replyLength);
    r.skip(2);  // the boot ROM's own bytes
    const uint16_t count = r.be16();
    const unsigned char* at = r.bytes(count);
    if (!r.ok()) {
        return r.status();
    }
    *n = count;
    *data = at;
    return COSRet::OK;
}

// expected matters only for SegmentEcho. Marker compares data bytes 0-3 with kMarker instead.
uint32_t DevAPI_Serial4201Loader::checkReply(uint8_t code, const unsigned char* data, uint64_t n, uint16_t expected) {
    const BootCommand* c = commandOf(code);
    if (c == nullptr || (data == nullptr && n > 0)) {
        return COSRet::ARGUMENTBAD;
    }
    ByteReader r(data, n);
    bool accepted = false;
    switch (c->accept) {
    case Accept::NoData: accepted = n == 0; break;
    case Accept::AnyData:
    case Accept::NoReply: accepted = true; break;
    case Accept::SegmentEcho:
        r.skip(2);
        // r.ok() is checked after the read, so a reply under four bytes is refused even if the
        // value read happened to match.
        accepted = r.le16() == expected && r.ok();
        break;
    case Accept::Marker: accepted = r.le32() == kMarker && r.ok(); break;
    case Accept::Digest: accepted = n == kDigestSize; break;
    }
    // Every refused reply maps to DEV_RUN_COMMAND_FAIL.
    return accepted ? uint32_t(COSRet::OK) : uint32_t(COSRet::DEV_RUN_COMMAND_FAIL);
}

uint32_t DevAPI_Serial4201Loader::exchange(void* device, void* context, uint8_t code, uint16_t p12,
                                           const unsigned char* data, uint64_t length, uint16_t expected,
                                           std::vector<unsigned char>* replyData) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    const BootCommand* c = commandOf(code);
    if (c == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    // For kDataLength rows the field is the data length: bulk_page_erase's 4-byte count gives 4.
    // Other rows send their fixed number, such as 36 for the version read, whatever data is
    // passed.
    const uint64_t lengthField = c->lengthField == kDataLength ? length : c->lengthField;
    // The field has two bytes in the frame, so a field above 0xFFFF is refused before anything is
    // sent.
    if (lengthField > 0xFFFF) {
        return COSRet::DATA_LEN_ERROR;
    }
    _cosDeviceContext local;
    // local is filled from the caller's context and then gets this command's timeout from the
    // table. The caller's own structure, passed as const, is not written.
    ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &local);
    if (ret != COSRet::OK) {
        return ret;
    }
    local.timeoutFlag = 1;
    local.timeoutMs = c->timeoutMs;

    std::vector<unsigned char> frame;
    ret = compose_cmd(code, static_cast<uint8_t>(p12 >> 8), static_cast<uint8_t>(p12),
                      static_cast<uint16_t>(lengthField), data, length, &frame);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_BinStream cmd;
    ret = cmd.compose(frame.data(), frame.size());
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_Serial4201 param;
    // Reset expects no answer, so the frame is only sent and no reply is parsed or checked.
    if (c->accept == Accept::NoReply) {
        return m_sender->sendOutput(device, &local, nullptr, nullptr, &param, &cmd);
    }
    CmdSet_BinStream reply;
    // Each later step runs only while ret is OK, so the first failure is what is returned.
    ret = reply.resetInData();
    if (ret == COSRet::OK) {
        ret = m_sender->sendCommand(device, &local, nullptr, nullptr, &param, &cmd, &reply);
    }
    uint64_t n = 0;
    const unsigned char* at = nullptr;
    if (ret == COSRet::OK) {
        ret = parse_cmd_recv(reply.m_inData, reply.m_inDataLen, code, &n, &at);
    }
    if (ret == COSRet::OK) {
        ret = checkReply(code, at, n, expected);
    }
    // The data is copied out because at points into reply, which is destroyed when this function
    // returns.
    if (ret == COSRet::OK && replyData != nullptr) {
        ret = COSAPI_TryAlloc([&] { replyData->assign(at, at + n); });
    }
    return ret;
}

// ---- boot-ROM operations ----

uint32_t DevAPI_Serial4201Loader::set_base_address(void* device, void* context, uint16_t segment) {
    // The segment goes both into P1P2 and as the expected echo, so the ROM must repeat it in reply
    // bytes 2-3.
    return exchange(device, context, kCmdSegment, segment, nullptr, 0, segment);
}

uint32_t DevAPI_Serial4201Loader::write_memory(void* device, void* context, uint16_t offset, const unsigned char* data,
                                               uint64_t length) {
    return exchange(device, context, kCmdWriteMemory, offset, data, length);
}

// The page count goes as four bytes high byte first, so the length field becomes 4.
uint32_t DevAPI_Serial4201Loader::bulk_page_erase(void* device, void* context, uint16_t offset, uint32_t pages) {
    unsigned char count[4];
    putBe32(pages, count);
    return exchange(device, context, kCmdPageErase, offset, count, sizeof(count));
}

uint32_t DevAPI_Serial4201Loader::bulk_program_data(void* device, void* context, uint16_t offset,
                                                    const unsigned char* data, uint64_t length) {
    return exchange(device, context, kCmdProgram, offset, data, length);
}

// Two exchanges: a hash command over the range, then a separate read of the result. The range
// block holds the start and length high byte first, followed by the flag byte.
uint32_t DevAPI_Serial4201Loader::sha256_verify(void* device, void* context, uint32_t start, uint32_t length,
                                                uint8_t flag, unsigned char (&digest)[kDigestSize]) {
    unsigned char range[9];
    putBe32(start, range);
    putBe32(length, range + 4);
    range[8] = flag;
    uint32_t ret = exchange(device, context, kCmdHashRange, 0, range, sizeof(range));
    if (ret != COSRet::OK) {
        return ret;
    }
    // Exactly the digest's 32 bytes are accepted and copied.
    std::vector<unsigned char> reply;
    ret = exchange(device, context, kCmdHashResult, 0, nullptr, 0, 0, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (reply.size() != kDigestSize) {
        return COSRet::DEV_RUN_COMMAND_FAIL;
    }
    std::memcpy(digest, reply.data(), kDigestSize);
    return COSRet::OK;
}

// Runs the code at offset in the current segment. The reply must carry no data.
uint32_t DevAPI_Serial4201Loader::config_enable(void* device, void* context, uint16_t offset) {
    return exchange(device, context, kCmdRun, offset, nullptr, 0);
}

// Asks for 512 bytes at offset. The reply is accepted only if its first four bytes, low byte
// first, equal kMarker.
uint32_t DevAPI_Serial4201Loader::config_enable_verify(void* device, void* context, uint16_t offset) {
    return exchange(device, context, kCmdReadMemory, offset, nullptr, 0);
}

// Sent without waiting for any reply.
uint32_t DevAPI_Serial4201Loader::soft_reset(void* device, void* context) {
    return exchange(device, context, kCmdReset, 0, nullptr, 0);
}

// ---- interface ----

uint32_t DevAPI_Serial4201Loader::getSupportedDevInfo(unsigned int* mask) {
    // Only the module version is ever reported as supported.
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_MODULEVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_Serial4201Loader::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                _COSAPI_DevInfo* info) {
    uint32_t ret = checkSender();
    if (ret == COSRet::OK && info == nullptr) {
        ret = COSRet::ARGUMENTBAD;
    }
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    // Without the module-version bit the call succeeds and leaves info untouched.
    if (ret != COSRet::OK || (flags & COSAPI_DEVINFO_MODULEVERSION) == 0) {
        return ret;
    }
    std::vector<unsigned char> text;
    // The version reply is accepted at any length. setModuleVersion's result then becomes the
    // call's result.
    ret = exchange(device, context, kCmdVersion, 0, nullptr, 0, 0, &text);
    if (ret != COSRet::OK) {
        return ret;
    }
    return setModuleVersion(info, text.data(), text.size());
}

// Only baudRate is used; the four byte parameters are ignored.
uint32_t DevAPI_Serial4201Loader::switchSerialParameter(void* device, void* context, unsigned int baudRate,
                                                        unsigned char, unsigned char, unsigned char, unsigned char) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    for (const SpeedRow& row : kSpeeds) {
        if (row.rate == baudRate) {
            return exchange(device, context, kCmdSerialSpeed, 0, row.divisor, sizeof(row.divisor));
        }
    }
    return COSRet::NOT_SUPPORTED;
}

// Only stores the address for the next download. Nothing is sent, and any value is accepted.
uint32_t DevAPI_Serial4201Loader::setBaseAddress(void*, void*, unsigned int address) {
    m_flashBase = address;
    return COSRet::OK;
}

// Unpacks the image arguments and forwards them to downloadCOSFile.
uint32_t DevAPI_Serial4201Loader::onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) {
    return downloadCOSFile(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_Serial4201Loader::downloadCOSFile(void* device, void* context, const unsigned char* image,
                                                  unsigned long length, COSAPI_ProgressCallback callback,
                                                  void* userData) {
    uint32_t ret = checkImage(checkSender(), image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The device hashes a range of 32-bit length.
    if (length > 0xFFFFFFFFUL) {
        return COSRet::DATA_LEN_ERROR;
    }
    // flow gets the download's context. Each exchange fills its own context from flow and then
    // sets that command's timeout from kCommands.
    _cosDeviceContext flow;
    ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), &flow);
    if (ret != COSRet::OK) {
        return ret;
    }
    flow.timeoutFlag = 1;
    flow.timeoutMs = kFlowTimeoutMs;
    // base is the flash address of the image's first byte. It also fixes the erase's segment and
    // offset and the start of the hash range.
    const uint32_t base = m_flashBase;

    // Boot configuration, then the erase of the whole flash area.
    ret = set_base_address(device, &flow, kRamSegment);
    if (ret == COSRet::OK) {
        ret = write_memory(device, &flow, kBootConfigOffset, Serial4201LoaderDefaults::kBootConfig,
                           sizeof(Serial4201LoaderDefaults::kBootConfig));
    }
    if (ret == COSRet::OK) {
        // Switches to base's segment, then erases kErasePages pages from base's offset within that
        // segment.
        ret = set_base_address(device, &flow, get_base_address(base));
    }
    if (ret == COSRet::OK) {
        ret = bulk_page_erase(device, &flow, static_cast<uint16_t>(get_offset_address(base)), kErasePages);
    }
    if (ret != COSRet::OK) {
        return ret;
    }

    // Chunks addressed by their first byte; the segment is sent when it changes.
    uint64_t position = 0;
    uint32_t address = base;
    // segment starts at 0, so the first chunk resends its segment unless that segment is 0. A
    // segment of 0 was already set at the erase step.
    uint16_t segment = 0;
    while (position < length) {
        // Progress is reported before each chunk with the bytes done so far, and once more at the
        // end as length out of length.
        reportProgress(callback, userData, position, length);
        if (get_base_address(address) != segment) {
            segment = get_base_address(address);
            ret = set_base_address(device, &flow, segment);
            if (ret != COSRet::OK) {
                return ret;
            }
        }
        // For example, a length of 2 x kChunkSize + 10 is sent as chunks of kChunkSize, kChunkSize
        // and 10.
        const uint64_t chunk = length - position < kChunkSize ? length - position : kChunkSize;
        // Only the 16-bit offset inside the current segment is sent. The address then advances by
        // the chunk size so that the next segment check sees it.
        ret = bulk_program_data(device, &flow, static_cast<uint16_t>(get_offset_address(address)), image + position,
                                chunk);
        if (ret != COSRet::OK) {
            return ret;
        }
        position += chunk;
        address += static_cast<uint32_t>(chunk);
    }

    // The device's digest of the programmed range against the image's.
    unsigned char expected[kDigestSize];
    uint64_t expectedLength = sizeof(expected);
    // The image's own SHA-256 is computed on the host before the device is asked for its digest.
    ret = COSCommon_CommUtilRetConvert(CommUtil_sha256(image, length, expected, &expectedLength));
    if (ret != COSRet::OK) {
        return ret;
    }
    unsigned char actual[kDigestSize];
    // The device hashes from base over length bytes, with flag 0.
    ret = sha256_verify(device, &flow, base, static_cast<uint32_t>(length), 0, actual);
    if (ret != COSRet::OK) {
        return ret;
    }
    // expectedLength is checked too, so a library digest of any other size counts as a mismatch.
    if (expectedLength != kDigestSize || std::memcmp(expected, actual, kDigestSize) != 0) {
        return COSRet::DEV_RUN_COMMAND_FAIL;
    }

    // The enable routine: written, run, its marker checked; then the reset.
    ret = set_base_address(device, &flow, kRamSegment);
    if (ret == COSRet::OK) {
        ret = write_memory(device, &flow, kEnableRoutineOffset, Serial4201LoaderDefaults::kEnableRoutine,
                           sizeof(Serial4201LoaderDefaults::kEnableRoutine));
    }
    if (ret == COSRet::OK) {
        // The RAM segment is sent again before the run step and again before the marker read.
        ret = set_base_address(device, &flow, kRamSegment);
    }
    if (ret == COSRet::OK) {
        ret = config_enable(device, &flow, kEnableRoutineOffset);
    }
    if (ret == COSRet::OK) {
        ret = set_base_address(device, &flow, kRamSegment);
    }
    if (ret == COSRet::OK) {
        ret = config_enable_verify(device, &flow, kMarkerOffset);
    }
    if (ret == COSRet::OK) {
        // The reset is sent only after the marker check succeeds.
        ret = soft_reset(device, &flow);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // The final progress report signals completion.
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}
