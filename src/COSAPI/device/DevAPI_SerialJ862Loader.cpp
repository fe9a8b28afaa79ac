/*
 * Loader that uses two protocols: text lines through the VNR sender given to the constructor, and
 * fingerprint-module loader commands through a BaseAPIEx_SerialFPModule it allocates itself.
 * downloadCOSFile sends an image of lines starting with kLineStart one line at a time, each status
 * word mapped to a result. updateFPModuleCOS asks the loader how many records it holds, skips that
 * many records of the image and sends the rest, each as one module command. Version and
 * record-count queries go through loaderQuery, which demands a reply of at least four bytes.
 * Pass-through sends binary streams as VNR lines and framed commands through the module sender.
 */
#include "COSAPI/device/DevAPI_SerialJ862Loader.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

namespace {

// Loader queries E0 <kind> 00 00 00 00 00.
constexpr unsigned char kQueryVersion = 0x04;
// Query kind whose reply begins with the count of records the device already holds.
constexpr unsigned char kQueryRecords = 0x01;
// Four bytes cover the version copy of four bytes and the two-byte record count, so callers read
// them without checking again.
constexpr uint64_t kQueryReplyMin = 4;

// The line-speed command.
constexpr unsigned char kSpeed115200[] = {0x00, 0x60, 0x11, 0x52, 0x00};

// One line command of kind Kind; the status word mapped. The reply receives
// the line's data when it is prepared.
template <class Kind>
uint32_t sendLine(BaseAPIEx_SerialVNR* sender, void* device, void* context, const unsigned char* data, uint64_t length,
                  Kind* reply) {
    // A compose failure is returned before anything is sent.
    Kind cmd;
    uint32_t ret = cmd.compose(data, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    ProtocalParam_SerialVNR param;
    // A transport failure is returned as it is; otherwise the line's status word decides the
    // result through receiveData2COSRet.
    ret = sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param, &cmd,
                              reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_SKF::receiveData2COSRet(reply->m_sw);
}

}  // namespace

// Both objects are allocated here; a failed module-sender allocation is found at use and reported
// as HOST_MEMORY.
DevAPI_SerialJ862Loader::DevAPI_SerialJ862Loader(BaseAPIEx_SerialVNR* sender)
    : DevAPI_SerialLoader(sender), m_moduleSender(COSAPI_New<BaseAPIEx_SerialFPModule>()),
      m_lineParser(COSAPI_New<RecvParser_SKF>()) {}

DevAPI_SerialJ862Loader::~DevAPI_SerialJ862Loader() = default;

uint32_t DevAPI_SerialJ862Loader::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_COSVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_SerialJ862Loader::loaderQuery(void* device, void* context, unsigned char kind, CmdSet_SModule* reply) {
    if (!m_moduleSender) {
        return COSRet::HOST_MEMORY;
    }
    // Only the kind byte varies; the other six bytes are fixed.
    const unsigned char query[] = {0xE0, kind, 0x00, 0x00, 0x00, 0x00, 0x00};
    const uint32_t ret = DevAPI_SendLoaderCommand<ProtocalParam_SerialFPModule>(
        m_moduleSender.get(), device, static_cast<const _cosDeviceContext*>(context), query, sizeof(query), reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return reply->m_inDataLen < kQueryReplyMin ? uint32_t(COSRet::RECEIVE_DATA_INVALID) : uint32_t(COSRet::OK);
}

uint32_t DevAPI_SerialJ862Loader::getDeviceInfo(void* device, void* context, unsigned int flags,
                                                _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // Any flags that pass the check send the version query, whether or not they carry the
    // COS-version bit.
    CmdSet_SModule reply;
    ret = loaderQuery(device, context, kQueryVersion, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The four bytes in the order received.
    std::memcpy(&info->ulCOSVersion, reply.m_inData, sizeof(info->ulCOSVersion));
    return COSRet::OK;
}

uint32_t DevAPI_SerialJ862Loader::switchSerialParameter(void* device, void* context, unsigned int baudRate,
                                                        unsigned char, unsigned char, unsigned char, unsigned char) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    // kLineSpeed is the only rate accepted, and p1 to p4 are ignored; any other rate is
    // ARGUMENTBAD without device traffic.
    if (baudRate != kLineSpeed) {
        return COSRet::ARGUMENTBAD;
    }
    CmdSet_VNRBinCmd reply;
    return sendLine(m_sender, device, context, kSpeed115200, sizeof(kSpeed115200), &reply);
}

uint32_t DevAPI_SerialJ862Loader::onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image) {
    return downloadCOSFile(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_SerialJ862Loader::downloadCOSFile(void* device, void* context, const unsigned char* image,
                                                  unsigned long length, COSAPI_ProgressCallback callback,
                                                  void* userData) {
    // The sender check runs first and its result is handed with the image to checkImage, so one
    // result covers both.
    uint32_t ret = checkImage(checkSender(), image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Line by line while the lines start with "U"; the framer puts the "U"
    // and the line feed back, so each line goes out as the image holds it.
    uint64_t position = 0;
    while (position < length) {
        reportProgress(callback, userData, position, length);
        // The first byte other than kLineStart ends the transfer with OK, and nothing from there
        // on is sent.
        if (image[position] != kLineStart) {
            break;
        }
        const unsigned char* text = image + position + 1;
        const uint64_t left = length - position - 1;
        // The line feed is searched only behind the start byte; a last line without one is
        // ARGUMENTBAD, after the earlier lines have already been sent.
        const void* end = left > 0 ? std::memchr(text, kLineEnd, left) : nullptr;
        if (end == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        // The sent text excludes both the start byte and the line feed.
        const uint64_t textLength = static_cast<uint64_t>(static_cast<const unsigned char*>(end) - text);
        CmdSet_VNRTextCmd reply;
        ret = sendLine(m_sender, device, context, text, textLength, &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        // Skips the text plus its two framing bytes: "Uabc\n" at position 0 sends 3 bytes and
        // moves on to position 5.
        position += textLength + 2;
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}

uint32_t DevAPI_SerialJ862Loader::readRecord(const unsigned char* image, uint64_t length, uint64_t offset,
                                             Record* record) {
    // An offset equal to length is let through, and the header read below then fails on the empty
    // rest.
    if (record == nullptr || offset > length || (image == nullptr && length > 0)) {
        return COSRet::ARGUMENTBAD;
    }
    // Layout: six skipped bytes, a big-endian 16-bit length l, then the command byte, which counts
    // in l.
    ByteReader r(image + offset, length - offset);
    r.skip(6);
    const uint16_t l = r.be16();
    const uint8_t code = r.u8();
    // Neither a record without its command byte nor one past the end is read.
    if (!r.ok() || l == 0 || !r.need(static_cast<uint64_t>(l) + 1)) {
        return COSRet::ARGUMENTBAD;
    }
    record->code = code;
    record->dataLength = l - 1u;
    // A record holding only its command byte gets null data.
    record->data = record->dataLength > 0 ? r.bytes(record->dataLength) : nullptr;
    // The next record starts l + kRecordOverhead bytes after this one.
    record->next = offset + l + kRecordOverhead;
    return COSRet::OK;
}

uint32_t DevAPI_SerialJ862Loader::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                    unsigned long length, COSAPI_ProgressCallback callback,
                                                    void* userData) {
    uint32_t ret = checkImage(checkReady(), image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_SModule reply;
    ret = loaderQuery(device, context, kQueryRecords, &reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // The held count is the reply's first two bytes, high first; loaderQuery guarantees they
    // exist.
    const uint16_t held = r.be16();

    // Resume behind the records the device holds.
    uint64_t offset = 0;
    Record record;
    // Skips held records without sending them and stops early if the image ends: with held = 3
    // sending starts at the fourth record. A bad record among the skipped ones is still an error.
    for (uint16_t i = 0; i < held && offset < length; ++i) {
        reportProgress(callback, userData, offset, length);
        ret = readRecord(image, length, offset, &record);
        if (ret != COSRet::OK) {
            return ret;
        }
        offset = record.next;
    }
    // A record is checked whole before anything of it is sent.
    while (offset < length) {
        reportProgress(callback, userData, offset, length);
        ret = readRecord(image, length, offset, &record);
        // A malformed record stops the transfer before it is sent; records sent earlier stay on
        // the device.
        if (ret == COSRet::OK) {
            // The record's command byte and data go out as one module command; the reply object is
            // reused for every record.
            ret = DevAPI_SendModuleCommand<ProtocalParam_SerialFPModule>(
                m_moduleSender.get(), device, static_cast<const _cosDeviceContext*>(context), record.code, record.data,
                record.dataLength, &reply);
        }
        if (ret != COSRet::OK) {
            return ret;
        }
        offset = record.next;
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}

// Returns the line's data followed by its status word, high byte first: data 01 02 with status
// 0x9000 gives 01 02 90 00. Unlike sendLine, the status word is not turned into an error.
uint32_t DevAPI_SerialJ862Loader::passLine(void* device, void* context, const DevAPI_PassThroughArgs& a) {
    uint32_t ret = DevAPI_PassThroughReady(checkSender(), a.command, a.replyLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_VNRBinCmd cmd;
    CmdSet_VNRBinCmd reply;
    ret = cmd.compose(a.command, a.length);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    ProtocalParam_SerialVNR param;
    if (ret == COSRet::OK) {
        ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                    &cmd, &reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    std::vector<unsigned char> out;
    // Building the output runs inside COSAPI_TryAlloc, whose result is returned when it is not OK.
    ret = COSAPI_TryAlloc([&] {
        out.assign(reply.m_inData, reply.m_inData + reply.m_inDataLen);
        out.push_back(static_cast<unsigned char>(reply.m_sw >> 8));
        out.push_back(static_cast<unsigned char>(reply.m_sw));
    });
    if (ret != COSRet::OK) {
        return ret;
    }
    // The reply buffer and its length are checked by copyReplyOut.
    return copyReplyOut(out.data(), out.size(), a.reply, a.replyLength);
}

// A plain pass-through always goes out as a VNR line.
uint32_t DevAPI_SerialJ862Loader::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) {
    return passLine(device, context, a);
}

uint32_t DevAPI_SerialJ862Loader::onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                                  const DevAPI_PassThroughArgs& a) {
    const uint32_t ret = DevAPI_PassThroughReady(checkSender(), a.command, a.replyLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Binary streams become VNR lines, framed commands go through the module sender as
    // CmdSet_SModuleBin, and any other type is NOT_SUPPORTED after the common readiness check.
    if (type == COSAPI_CMDSET_TYPE_BINSTREAM) {
        return passLine(device, context, a);
    }
    if (type != COSAPI_CMDSET_TYPE_FRAMED) {
        return COSRet::NOT_SUPPORTED;
    }
    if (!m_moduleSender) {
        return COSRet::HOST_MEMORY;
    }
    ProtocalParam_SerialFPModule param;
    return DevAPI_PassThroughAs<CmdSet_SModuleBin>(m_moduleSender.get(), device, context, &param, a.command, a.length,
                                                   a.reply, a.replyLength);
}
