// The device, PIN, application, file, container and certificate operations
// and the raw command.
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/skf/SKFBindingBase.h"

namespace {

// Instruction bytes for the store commands. Each one goes into the INS field through SKFApdu::of,
// and the P1 and P2 values are set per call below.
constexpr uint8_t kInsSetLabel = 0x02;
constexpr uint8_t kInsGetDevInfo = 0x04;
constexpr uint8_t kInsDevAuth = 0x10;
constexpr uint8_t kInsChangeDevAuthKey = 0x12;
constexpr uint8_t kInsGetPinInfo = 0x14;
constexpr uint8_t kInsClearSecureState = 0x1C;
constexpr uint8_t kInsCreateApplication = 0x20;
constexpr uint8_t kInsEnumApplication = 0x22;
constexpr uint8_t kInsDeleteApplication = 0x24;
constexpr uint8_t kInsOpenApplication = 0x26;
constexpr uint8_t kInsCloseApplication = 0x28;
constexpr uint8_t kInsCreateFile = 0x30;
constexpr uint8_t kInsDeleteFile = 0x32;
constexpr uint8_t kInsEnumFiles = 0x34;
constexpr uint8_t kInsGetFileInfo = 0x36;
constexpr uint8_t kInsReadFile = 0x38;
constexpr uint8_t kInsWriteFile = 0x3A;
constexpr uint8_t kInsCreateContainer = 0x40;
constexpr uint8_t kInsOpenContainer = 0x42;
constexpr uint8_t kInsCloseContainer = 0x44;
constexpr uint8_t kInsEnumContainer = 0x46;
constexpr uint8_t kInsDeleteContainer = 0x48;
constexpr uint8_t kInsImportCertificate = 0x4C;
constexpr uint8_t kInsExportCertificate = 0x4E;

// setLabel accepts labels of 0 to 32 bytes and returns DATA_LEN_ERROR for longer ones before
// anything is sent.
constexpr uint64_t kMaxLabelLen = 32;
// getPinInfo asks for exactly this many reply bytes with both expect and SKFReplyRule::exactly,
// then passes them to SKF_ParsePinInfo.
constexpr uint64_t kPinInfoLen = 3;
// Reply length that openApplication requires before it calls SKF_ParseAppOpenInfo.
constexpr uint64_t kAppOpenInfoLen = 10;
// Reply length that getFileInfo requires before it calls SKF_ParseFileInfo.
constexpr uint64_t kFileInfoLen = 12;
// containerByName reads this many leading reply bytes as a big-endian container id.
constexpr uint64_t kContainerIdLen = 2;
// Container names must be 1 to 64 bytes for create, open and delete.
constexpr uint64_t kMaxContainerNameLen = 64;
// exportCertificate needs at least these four reply bytes before SKF_ParseCertificate sees the
// reply.
constexpr uint64_t kCertLengthLen = 4;
// File contents move in chunks: a read reply of at most 4096 bytes, a write
// body of 4094 bytes (its two length fields, the name and the data).
constexpr uint64_t kReadChunk = 0x1000;
// The 4094-byte write body minus its four 16-bit fields (app id, offset, name length, data length,
// 8 bytes in all) leaves 4086 bytes for the name and the data together. For example, a 6-byte name
// leaves 4080 data bytes per command.
constexpr uint64_t kWriteRoom = 4086;
// Offsets and lengths of the file bodies travel as 16 bits.
constexpr uint64_t kFileSpan = 0x10000;
// Largest value a 16-bit body field holds; low16 masks with it.
constexpr uint64_t kMaxField16 = 0xFFFF;

// devAuth's P2 by the algorithm id's key family, in this order of testing.
struct AuthFamily {
    // Bit tested in the caller's algorithm id.
    uint32_t bit;
    // P2 sent with devAuth when that bit is set.
    uint8_t p2;
};
// The first matching row wins, so an id with both 0x100 and 0x400 set gets P2 2. For example,
// 0x401 has no 0x100 bit, matches 0x400 and gets P2 0.
const AuthFamily kAuthFamilies[] = {{0x100, 2}, {0x400, 0}, {0x200, 1}};

// Keeps the low 16 bits, so 0x10004 becomes 0x0004. The callers check their limits before calling
// it.
uint16_t low16(uint64_t v) {
    return static_cast<uint16_t>(v & kMaxField16);
}

}  // namespace

// Copies an enumeration reply out through putOutput with KeepLength. When emptyAsZero is set and
// the device returned no bytes, a single zero byte is written instead, so the caller gets a
// one-byte list rather than a zero length. enumApplication and enumFiles pass true; enumContainer
// passes false.
uint32_t SKFBindingBase::listOutput(const SKFReply& list, bool emptyAsZero, unsigned char* out, uint64_t* outLen) {
    // Static, so the pointer given to putOutput refers to storage that outlives the call.
    static const unsigned char kEmpty = 0;
    if (list.length == 0 && emptyAsZero) return putOutput(&kEmpty, 1, out, outLen, SKFShortOutput::KeepLength);
    return putOutput(list.data, list.length, out, outLen, SKFShortOutput::KeepLength);
}

// Sets *p2 from the first family in kAuthFamilies whose bit appears in algId. An id with none of
// the bits returns ARGUMENTBAD and leaves *p2 unchanged.
uint32_t SKFBindingBase::devAuthP2(uint32_t algId, uint8_t* p2) {
    for (const AuthFamily& f : kAuthFamilies) {
        if ((algId & f.bit) != 0) {
            *p2 = f.p2;
            return COSRet::OK;
        }
    }
    return COSRet::ARGUMENTBAD;
}

// ---- device and PINs ----

uint32_t SKFBindingBase::setLabel(void* hDev, void* ctx, const unsigned char* label, uint64_t labelLen) {
    // A zero-length label with a non-null pointer passes both checks and is sent with a
    // zero-length body.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (label == nullptr) return COSRet::ARGUMENTBAD;
        if (labelLen > kMaxLabelLen) return COSRet::DATA_LEN_ERROR;
        return exchange(call, SKFOp::setLabel, SKFApdu::of(kInsSetLabel).data(label, labelLen),
                        SKFReplyRule::statusOnly());
    });
}

// Asks with expect(0) and accepts any reply length. Length and layout checks are left to
// SKF_ParseDevInfo.
uint32_t SKFBindingBase::getDevInfo(void* hDev, void* ctx, _COSAPI_SKF_DevInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (info == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::getDevInfo, SKFApdu::of(kInsGetDevInfo).expect(0), SKFReplyRule::any(), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParseDevInfo(reply.data, reply.length, info);
    });
}

// P2 is resolved before the exchange, so an algorithm id outside the known families never reaches
// the device. The data and its length are passed as they are.
uint32_t SKFBindingBase::devAuth(void* hDev, void* ctx, uint32_t algId, const unsigned char* data, uint64_t dataLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (data == nullptr) return COSRet::ARGUMENTBAD;
        uint8_t p2 = 0;
        const uint32_t ret = devAuthP2(algId, &p2);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::devAuth, SKFApdu::of(kInsDevAuth, 0, p2).data(data, dataLen),
                        SKFReplyRule::statusOnly());
    });
}

// The new key is sent as the plain command body; only a null pointer is refused here.
uint32_t SKFBindingBase::changeDevAuthKey_Plain(void* hDev, void* ctx, const unsigned char* key, uint64_t keyLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (key == nullptr) return COSRet::ARGUMENTBAD;
        return exchange(call, SKFOp::changeDevAuthKey_Plain, SKFApdu::of(kInsChangeDevAuthKey).data(key, keyLen),
                        SKFReplyRule::statusOnly());
    });
}

// checkPinType runs before any traffic. The PIN type goes in P2 and the body is the two-byte
// big-endian app id; the reply must be exactly kPinInfoLen bytes.
uint32_t SKFBindingBase::getPinInfo(void* hDev, void* ctx, uint8_t pinType, uint16_t appId, _COSAPI_SKF_PinInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (info == nullptr) return COSRet::ARGUMENTBAD;
        uint32_t ret = checkPinType(pinType);
        if (ret != COSRet::OK) return ret;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        if (!w.ok()) return w.status();
        SKFReply reply;
        ret = exchange(call, SKFOp::getPinInfo,
                       SKFApdu::of(kInsGetPinInfo, 0, pinType).data(body.data(), body.size()).expect(kPinInfoLen),
                       SKFReplyRule::exactly(kPinInfoLen), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParsePinInfo(reply.data, reply.length, info);
    });
}

// The body is only the big-endian app id, with P1 and P2 left to SKFApdu::of's defaults.
uint32_t SKFBindingBase::clearSecureState(void* hDev, void* ctx, uint16_t appId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::clearSecureState, SKFApdu::of(kInsClearSecureState).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

// ---- applications ----

uint32_t SKFBindingBase::createApplication(void* hDev, void* ctx, const Struct_cosAPPLICATIONINFO* info) {
    // The body is a SecretBytes because it carries both PINs. Reserving through COSAPI_TryAlloc
    // turns an allocation failure into a status code instead of an exception, and then
    // SKF_BuildAppInfo fills the body.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (info == nullptr) return COSRet::ARGUMENTBAD;
        // The body carries both PINs: cleared when the call ends.
        SecretBytes body;
        const uint32_t ret = COSAPI_TryAlloc([&] { body.reserve(SKF_APPINFO_BODY_LEN); });
        if (ret != COSRet::OK) return ret;
        const uint32_t built = SKF_BuildAppInfo(*info, body);
        if (built != COSRet::OK) return built;
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::createApplication,
                        SKFApdu::of(kInsCreateApplication).data(body.data(), body.size()), SKFReplyRule::statusOnly());
    });
}

// Only outLen must be non-null. A null out is left to putOutput, and an empty list comes back as
// one zero byte.
uint32_t SKFBindingBase::enumApplication(void* hDev, void* ctx, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply list;
        const uint32_t ret = exchange(call, SKFOp::enumApplication, SKFApdu::of(kInsEnumApplication).expect(0),
                                      SKFReplyRule::any(), &list);
        if (ret != COSRet::OK) return ret;
        return listOutput(list, true, out, outLen);
    });
}

// The name is the whole body and must be non-empty.
uint32_t SKFBindingBase::deleteApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (name == nullptr || nameLen == 0) return COSRet::ARGUMENTBAD;
        return exchange(call, SKFOp::deleteApplication, SKFApdu::of(kInsDeleteApplication).data(name, nameLen),
                        SKFReplyRule::statusOnly());
    });
}

// The name is sent without a length prefix, and the reply must be exactly 10 bytes for
// SKF_ParseAppOpenInfo.
uint32_t SKFBindingBase::openApplication(void* hDev, void* ctx, const unsigned char* name, uint64_t nameLen,
                                         _COSAPI_SKF_AppOpenInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (name == nullptr || info == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        const uint32_t ret = exchange(call, SKFOp::openApplication,
                                      SKFApdu::of(kInsOpenApplication).data(name, nameLen).expect(kAppOpenInfoLen),
                                      SKFReplyRule::exactly(kAppOpenInfoLen), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParseAppOpenInfo(reply.data, reply.length, info);
    });
}

// Same body layout as clearSecureState: the big-endian app id alone.
uint32_t SKFBindingBase::closeApplication(void* hDev, void* ctx, uint16_t appId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::closeApplication, SKFApdu::of(kInsCloseApplication).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

// ---- files ----

uint32_t SKFBindingBase::createFile(void* hDev, void* ctx, uint16_t appId, const _COSAPI_SKF_FileAttr* attr) {
    // The app id is split across P1 (high byte) and P2 (low byte); 0x0102 gives P1 01 and P2 02.
    // The body comes from SKF_BuildFileAttr.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (attr == nullptr) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        const uint32_t ret = SKF_BuildFileAttr(*attr, body);
        if (ret != COSRet::OK) return ret;
        return exchange(call, SKFOp::createFile,
                        SKFApdu::of(kInsCreateFile, uint8_t(appId >> 8), uint8_t(appId)).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

// The app id goes in P1 and P2 as in createFile, and the non-empty name is the body.
uint32_t SKFBindingBase::deleteFile(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                    uint64_t nameLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (name == nullptr || nameLen == 0) return COSRet::ARGUMENTBAD;
        return exchange(call, SKFOp::deleteFile,
                        SKFApdu::of(kInsDeleteFile, uint8_t(appId >> 8), uint8_t(appId)).data(name, nameLen),
                        SKFReplyRule::statusOnly());
    });
}

// The app id goes in P1 and P2, with no body. An empty list is returned as one zero byte.
uint32_t SKFBindingBase::enumFiles(void* hDev, void* ctx, uint16_t appId, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply list;
        const uint32_t ret =
            exchange(call, SKFOp::enumFiles, SKFApdu::of(kInsEnumFiles, uint8_t(appId >> 8), uint8_t(appId)).expect(0),
                     SKFReplyRule::any(), &list);
        if (ret != COSRet::OK) return ret;
        return listOutput(list, true, out, outLen);
    });
}

// The app id goes in P1 and P2 and the name in the body. The reply must be exactly 12 bytes.
uint32_t SKFBindingBase::getFileInfo(void* hDev, void* ctx, uint16_t appId, const unsigned char* name, uint64_t nameLen,
                                     _COSAPI_SKF_FileInfo* info) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (nameLen == 0 || name == nullptr || info == nullptr) return COSRet::ARGUMENTBAD;
        SKFReply reply;
        const uint32_t ret = exchange(
            call, SKFOp::getFileInfo,
            SKFApdu::of(kInsGetFileInfo, uint8_t(appId >> 8), uint8_t(appId)).data(name, nameLen).expect(kFileInfoLen),
            SKFReplyRule::exactly(kFileInfoLen), &reply);
        if (ret != COSRet::OK) return ret;
        return SKF_ParseFileInfo(reply.data, reply.length, info);
    });
}

// Reads size bytes from offset in chunks of at most 4096. Each chunk body holds the app id, chunk
// offset, chunk length and name length, all 16-bit big-endian, then the name. On success *outLen
// holds the bytes actually read, which can be fewer than size.
uint32_t SKFBindingBase::readFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, uint64_t size,
                                  const unsigned char* name, uint64_t nameLen, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (name == nullptr || nameLen == 0 || outLen == nullptr) return COSRet::ARGUMENTBAD;
        // Offsets and the name length travel as 16 bits: refuse what would wrap.
        if (offset > kFileSpan || size > kFileSpan - offset) return COSRet::ARGUMENTBAD;
        if (nameLen > kMaxField16) return COSRet::DATA_LEN_ERROR;
        // Checked before the null-out query, so a size query with *outLen below size still returns
        // BUFFER_TOO_SMALL. A request of offset 0xF000 and size 0x2000 has already been refused
        // above, because 0x2000 is more than 0x10000 minus 0xF000.
        if (size > *outLen) return COSRet::BUFFER_TOO_SMALL;
        // With no buffer, only the requested size is reported, not the file's length.
        if (out == nullptr) {
            *outLen = size;
            return COSRet::OK;
        }
        if (size == 0) return COSRet::OK;

        std::vector<unsigned char> body;
        uint64_t done = 0;
        // A size of 10000 asks for 4096, 4096, then 1808 bytes. The loop stops early once a reply
        // is shorter than its chunk.
        while (done < size) {
            const uint64_t chunk = size - done < kReadChunk ? size - done : kReadChunk;
            body.clear();
            ByteWriter w(body);
            w.be16(appId);
            w.be16(low16(offset + done));
            w.be16(low16(chunk));
            w.be16(low16(nameLen));
            w.bytes(name, nameLen);
            if (!w.ok()) return w.status();
            SKFReply reply;
            const uint32_t ret =
                exchange(call, SKFOp::readFile, SKFApdu::of(kInsReadFile).data(body.data(), body.size()).expect(size),
                         SKFReplyRule::any(), &reply);
            if (ret != COSRet::OK) return ret;
            // A reply longer than the chunk asked for is refused, so the copy never writes past
            // the size bytes the caller allowed.
            if (reply.length > chunk) return COSRet::RECEIVE_DATA_INVALID;
            if (reply.length > 0) memcpy(out + done, reply.data, reply.length);
            done += reply.length;
            // A short chunk is the end of the file.
            if (reply.length < chunk) break;
        }
        *outLen = done;
        return COSRet::OK;
    });
}

// Writes dataLen bytes at offset in one or more commands. Each body holds the app id, offset, name
// length, name, chunk length and chunk data, and every chunk repeats the name.
uint32_t SKFBindingBase::writeFile(void* hDev, void* ctx, uint16_t appId, uint64_t offset, const unsigned char* name,
                                   uint64_t nameLen, const unsigned char* data, uint64_t dataLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (dataLen == 0 || name == nullptr || data == nullptr || nameLen == 0) return COSRet::ARGUMENTBAD;
        // Offsets and the length fields travel as 16 bits: refuse what would wrap.
        if (offset > kFileSpan || dataLen > kFileSpan - offset) return COSRet::ARGUMENTBAD;
        if (nameLen > kMaxField16) return COSRet::DATA_LEN_ERROR;
        // A long name leaves room for one command only, whose length field has 16 bits.
        if (nameLen >= kWriteRoom && dataLen > kMaxField16) return COSRet::DATA_LEN_ERROR;
        // A name shorter than 4086 bytes leaves 4086 - nameLen data bytes per command. A longer
        // name sends all the data in one command. For example, an 86-byte name gives room 4000, so
        // 9000 bytes go as 4000, 4000 and 1000.
        const uint64_t room = nameLen < kWriteRoom ? kWriteRoom - nameLen : dataLen;

        std::vector<unsigned char> body;
        uint64_t done = 0;
        while (done < dataLen) {
            const uint64_t chunk = dataLen - done < room ? dataLen - done : room;
            body.clear();
            ByteWriter w(body);
            w.be16(appId);
            w.be16(low16(offset + done));
            w.be16(low16(nameLen));
            w.bytes(name, nameLen);
            w.be16(low16(chunk));
            w.bytes(data + done, chunk);
            if (!w.ok()) return w.status();
            const uint32_t ret =
                exchange(call, SKFOp::writeFile, SKFApdu::of(kInsWriteFile).data(body.data(), body.size()),
                         SKFReplyRule::statusOnly());
            if (ret != COSRet::OK) return ret;
            // A failed exchange returns at once; the commands for the chunks before it have
            // already been sent.
            done += chunk;
        }
        return COSRet::OK;
    });
}

// ---- containers and certificates ----

uint32_t SKFBindingBase::containerByName(SKFCall& call, SKFOp op, uint8_t ins, uint16_t appId,
                                         const unsigned char* name, uint64_t nameLen, uint16_t* containerId) {
    // Shared by create, open and delete container. The body is the big-endian app id followed by
    // the name with no length prefix. A null containerId sends a status-only command; otherwise at
    // least two reply bytes are required.
    std::vector<unsigned char> body;
    ByteWriter w(body);
    w.be16(appId);
    w.bytes(name, nameLen);
    if (!w.ok()) return w.status();
    SKFApdu apdu = SKFApdu::of(ins).data(body.data(), body.size());
    if (containerId == nullptr) return exchange(call, op, apdu, SKFReplyRule::statusOnly());
    SKFReply reply;
    const uint32_t ret =
        exchange(call, op, apdu.expect(kContainerIdLen), SKFReplyRule::atLeast(kContainerIdLen), &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.data, reply.length);
    // Only the first two reply bytes are read; any further bytes are ignored.
    const uint16_t id = r.be16();
    if (!r.ok()) return r.status();
    *containerId = id;
    return COSRet::OK;
}

// The name length must be 1 to 64 and containerId must be non-null, because the device's id is
// always read back.
uint32_t SKFBindingBase::createContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                         uint64_t nameLen, uint16_t* containerId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (nameLen == 0 || nameLen > kMaxContainerNameLen || name == nullptr || containerId == nullptr)
            return COSRet::ARGUMENTBAD;
        return containerByName(call, SKFOp::createContainer, kInsCreateContainer, appId, name, nameLen, containerId);
    });
}

// The same checks as createContainer; only the INS byte and the operation differ.
uint32_t SKFBindingBase::openContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                       uint64_t nameLen, uint16_t* containerId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (nameLen == 0 || nameLen > kMaxContainerNameLen || name == nullptr || containerId == nullptr)
            return COSRet::ARGUMENTBAD;
        return containerByName(call, SKFOp::openContainer, kInsOpenContainer, appId, name, nameLen, containerId);
    });
}

// Passing nullptr makes containerByName send a status-only command and read no id.
uint32_t SKFBindingBase::deleteContainer(void* hDev, void* ctx, uint16_t appId, const unsigned char* name,
                                         uint64_t nameLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (nameLen == 0 || nameLen > kMaxContainerNameLen || name == nullptr) return COSRet::ARGUMENTBAD;
        return containerByName(call, SKFOp::deleteContainer, kInsDeleteContainer, appId, name, nameLen, nullptr);
    });
}

// The body is the app id then the container id, both 16-bit big-endian.
uint32_t SKFBindingBase::closeContainer(void* hDev, void* ctx, uint16_t appId, uint16_t containerId) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::closeContainer, SKFApdu::of(kInsCloseContainer).data(body.data(), body.size()),
                        SKFReplyRule::statusOnly());
    });
}

uint32_t SKFBindingBase::enumContainer(void* hDev, void* ctx, uint16_t appId, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        if (!w.ok()) return w.status();
        // A prepared reply, no Le; an empty list is refused.
        SKFReply list;
        const uint32_t ret =
            exchange(call, SKFOp::enumContainer, SKFApdu::of(kInsEnumContainer).data(body.data(), body.size()),
                     SKFReplyRule::atLeast(1), &list);
        if (ret != COSRet::OK) return ret;
        // false: no zero-byte substitution is needed, since atLeast(1) has already refused an
        // empty reply.
        return listOutput(list, false, out, outLen);
    });
}

// The body is app id (2), container id (2), certificate type (1), a 32-bit big-endian length (4),
// then the certificate, so 9 + certLen bytes in all.
uint32_t SKFBindingBase::importCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint8_t certType, const unsigned char* cert, uint64_t certLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (cert == nullptr || certLen == 0) return COSRet::ARGUMENTBAD;
        // The whole body must fit Lc; the 32-bit length field could not wrap then.
        if (certLen > kMaxField16) return COSRet::DATA_LEN_ERROR;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        w.u8(certType);
        // certLen is at most 0xFFFF here, so the 32-bit cast keeps the full value.
        w.be32(static_cast<uint32_t>(certLen));
        w.bytes(cert, certLen);
        if (!w.ok()) return w.status();
        return exchange(call, SKFOp::importCertificate,
                        SKFApdu::of(kInsImportCertificate).data(body.data(), body.size()), SKFReplyRule::statusOnly());
    });
}

// The certificate type goes in P1 and the two ids in the body. SKF_ParseCertificate picks the
// certificate out of a reply of at least four bytes, and putOutput copies it with KeepLength.
uint32_t SKFBindingBase::exportCertificate(void* hDev, void* ctx, uint16_t appId, uint16_t containerId,
                                           uint8_t certType, unsigned char* out, uint64_t* outLen) {
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (outLen == nullptr) return COSRet::ARGUMENTBAD;
        std::vector<unsigned char> body;
        ByteWriter w(body);
        w.be16(appId);
        w.be16(containerId);
        if (!w.ok()) return w.status();
        SKFReply reply;
        const uint32_t ret =
            exchange(call, SKFOp::exportCertificate,
                     SKFApdu::of(kInsExportCertificate, certType).data(body.data(), body.size()).expect(0),
                     SKFReplyRule::atLeast(kCertLengthLen), &reply);
        if (ret != COSRet::OK) return ret;
        // Set by SKF_ParseCertificate to a position inside reply's data, so it is only used while
        // reply is in scope.
        const unsigned char* cert = nullptr;
        uint32_t certLen = 0;
        const uint32_t parsed = SKF_ParseCertificate(reply.data, reply.length, &cert, &certLen);
        if (parsed != COSRet::OK) return parsed;
        return putOutput(cert, certLen, out, outLen, SKFShortOutput::KeepLength);
    });
}

// ---- raw command ----

uint32_t SKFBindingBase::sendCommand(void* hDev, void* ctx, const unsigned char* cmd, uint64_t cmdLen,
                                     unsigned char* reply, uint64_t* replyLen) {
    // Sends the caller's bytes through call.send without any APDU building, and copies the whole
    // answer out with DevAPI::copyReplyOut.
    return operation(hDev, ctx, [&](SKFCall& call) -> uint32_t {
        if (cmd == nullptr || replyLen == nullptr) return COSRet::ARGUMENTBAD;
        CmdSet_BinStream request;
        CmdSet_BinStream answer;
        // The caller's bytes are taken as the complete command.
        uint32_t ret = request.compose(cmd, cmdLen);
        if (ret != COSRet::OK) return ret;
        // The answer's input buffer is reset before the send fills it.
        ret = answer.resetInData();
        if (ret != COSRet::OK) return ret;
        // Whether the exchange is encrypted comes from the sendCommand row of the operation table.
        ret = call.send(request, answer, SKF_OpRow(SKFOp::sendCommand).crypt);
        if (ret != COSRet::OK) return ret;
        // The device's status word, if any, stays in the bytes.
        return DevAPI::copyReplyOut(answer.m_inData, answer.m_inDataLen, reply, replyLen);
    });
}
