/*
 * Talks to a byte-image loader with APDUs. updateFPModuleCOS opens a transfer, sends the image in
 * blocks through sendBlock, then closes it and sends the final command; any failing step ends the
 * load with its code. Every exchange goes through exchange, which resets the reply and maps its
 * status word, using either the sender's retried command or, for blocks, one write and one read.
 * getDeviceInfo asks for the serial number and version with query, and the erase command and the
 * pass-through use the same sender.
 */
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"

#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"

namespace {

constexpr uint8_t kCla = 0x00;
constexpr uint8_t kInsTransfer = 0x32;
constexpr uint8_t kP1Open = 0x00;
constexpr uint8_t kP1Block = 0x01;
constexpr uint8_t kP1Close = 0x02;
constexpr uint8_t kInsFinal = 0x33;
constexpr uint8_t kInsSerialNumber = 0x30;
constexpr uint8_t kInsVersion = 0x31;
constexpr uint8_t kInsErase = 0x4F;

// Share of the image before offset: trunc(100 x offset / length), at most 100.
unsigned long blockPercent(unsigned long offset, unsigned long length) {
    // This is only called with offset below a nonzero length, so there is no division by zero. For
    // example, offset 8192 of 10000 gives 81.92, reported as 81.
    const double percent = 100.0 * static_cast<double>(offset) / static_cast<double>(length);
    return percent >= 100.0 ? 100 : static_cast<unsigned long>(percent);
}

void report(COSAPI_ProgressCallback callback, void* userData, unsigned long percent) {
    if (callback != nullptr) callback(userData, percent);
}

}  // namespace

DevAPI_WBFFPLoader2::DevAPI_WBFFPLoader2(BaseAPIEx_WBFKey* sender) : DevAPI_WithPassThrough(sender) {}

DevAPI_WBFFPLoader2::~DevAPI_WBFFPLoader2() = default;

uint32_t DevAPI_WBFFPLoader2::calc_add_sum(const unsigned char* data, unsigned long length, unsigned short& sum) {
    if (data == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    // The bytes are summed in 32 bits and cut to 16. A block of 4096 FF bytes totals 0xFF000,
    // giving 0xF000.
    uint32_t total = 0;
    for (unsigned long i = 0; i < length; ++i) {
        total += data[i];
    }
    sum = static_cast<unsigned short>(total);
    return COSRet::OK;
}

uint32_t DevAPI_WBFFPLoader2::exchange(void* device, void* context, CmdSet_UKeyEx2& cmd, CmdSet_UKeyEx2& reply,
                                       Attempts attempts, const CmdCryptParam* crypt) {
    // The same reply object is passed to several exchanges in a row, so its input is reset before
    // each one.
    uint32_t ret = reply.resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    const _cosDeviceContext* ctx = static_cast<const _cosDeviceContext*>(context);
    ProtocalParam_WBFKey param;
    if (attempts == Attempts::Once) {
        ret = m_sender->sendOutput(device, ctx, crypt, nullptr, &param, &cmd);
        if (ret == COSRet::OK) {
            ret = m_sender->sendInput(device, ctx, crypt, nullptr, &param, &reply);
        }
    } else {
        ret = m_sender->sendCommand(device, ctx, crypt, nullptr, &param, &cmd, &reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // Only an exchange that succeeded at the transport level reaches the status word mapping.
    return RecvParser_SKF::receiveData2COSRet(reply.m_sw);
}

uint32_t DevAPI_WBFFPLoader2::query(void* device, void* context, uint8_t ins, uint8_t p1, CmdSet_UKeyEx2& reply) {
    CmdSet_UKeyEx2 cmd;
    uint32_t ret = cmd.compose(kCla, ins, p1, 0x00, 0);
    if (ret != COSRet::OK) {
        return ret;
    }
    return exchange(device, context, cmd, reply, Attempts::Retried);
}

uint32_t DevAPI_WBFFPLoader2::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION;
    return COSRet::OK;
}

uint32_t DevAPI_WBFFPLoader2::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    uint32_t ret = checkReady(info);
    if (ret == COSRet::OK) {
        ret = checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKeyEx2 reply;
    // Each requested item is asked for separately. If the version query fails, a serial number
    // already written stays in info.
    if (flags & COSAPI_DEVINFO_SERIALNUMBER) {
        ret = query(device, context, kInsSerialNumber, 0x00, reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        // A reply shorter than kSerialNumberLen fails the reader; any bytes beyond it are ignored.
        const unsigned char* serial = r.bytes(kSerialNumberLen);
        if (!r.ok()) {
            return r.status();
        }
        // The field is cleared first, so any bytes past the nine copied are zero.
        memset(info->pbSerialNumber, 0, sizeof(info->pbSerialNumber));
        memcpy(info->pbSerialNumber, serial, kSerialNumberLen);
    }
    if (flags & COSAPI_DEVINFO_COSVERSION) {
        ret = query(device, context, kInsVersion, 0x00, reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        const unsigned char* version = r.bytes(kVersionLen);
        if (!r.ok()) {
            return r.status();
        }
        // The four bytes as they come.
        memcpy(&info->ulCOSVersion, version, kVersionLen);
    }
    return COSRet::OK;
}

uint32_t DevAPI_WBFFPLoader2::sendBlock(void* device, void* context, const unsigned char* data, unsigned long length) {
    std::vector<unsigned char> block;
    // The block starts filled with kBlockFill, so a short last piece is padded: a final 1808-byte
    // piece gets 2288 FF bytes. An allocation failure returns its code.
    uint32_t ret = COSAPI_TryAlloc([&] { block.assign(kBlockLen + kSumLen, kBlockFill); });
    if (ret != COSRet::OK) {
        return ret;
    }
    // length never exceeds kBlockLen, because updateFPModuleCOS caps each piece at that size.
    memcpy(block.data(), data, length);
    unsigned short sum = 0;
    // The sum covers the whole padded block, fill included, but not the two sum bytes.
    ret = calc_add_sum(block.data(), kBlockLen, sum);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The sum goes high byte first, so 0xF000 becomes F0 00.
    block[kBlockLen] = static_cast<unsigned char>(sum >> 8);
    block[kBlockLen + 1] = static_cast<unsigned char>(sum);
    CmdSet_UKeyEx2 cmd;
    CmdSet_UKeyEx2 reply;
    ret = cmd.compose(kCla, kInsTransfer, kP1Block, 0x00, block.data(), block.size());
    if (ret != COSRet::OK) {
        return ret;
    }
    // Blocks carry no number: a block sent again after a lost reply could be
    // stored twice, so a lost reply ends the transfer.
    return exchange(device, context, cmd, reply, Attempts::Once);
}

uint32_t DevAPI_WBFFPLoader2::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                unsigned long length, COSAPI_ProgressCallback callback,
                                                void* userData) {
    uint32_t ret = checkReady(image);
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKeyEx2 reply;
    // A failed open skips the blocks, the close and the final command.
    ret = query(device, context, kInsTransfer, kP1Open, reply);
    unsigned long offset = 0;
    // An empty image sends no block but still opens, closes and finishes. An image of 10000 bytes
    // goes as 4096, 4096 and 1808 bytes, with progress 0, 40 and 81 reported before them.
    while (ret == COSRet::OK && offset < length) {
        report(callback, userData, blockPercent(offset, length));
        const unsigned long chunk = length - offset < kBlockLen ? length - offset : kBlockLen;
        ret = sendBlock(device, context, image + offset, chunk);
        offset += chunk;
    }
    if (ret == COSRet::OK) {
        ret = query(device, context, kInsTransfer, kP1Close, reply);
    }
    if (ret == COSRet::OK) {
        ret = query(device, context, kInsFinal, 0x00, reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // 100 is reported only after the final command succeeds.
    report(callback, userData, 100);
    return COSRet::OK;
}

uint32_t DevAPI_WBFFPLoader2::clearLoaderCOS(void* device, void* context) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    CmdSet_UKeyEx2 cmd;
    CmdSet_UKeyEx2 reply;
    // The APDU is composed from the header fields alone, unlike query, which also passes Le 0.
    ret = cmd.compose(kCla, kInsErase, 0x00, 0x00);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The APDU framing does not encrypt; the block in force is handed on.
    return exchange(device, context, cmd, reply, Attempts::Retried, m_sender->m_pCurCryptParam);
}

// The family's clearCOS reaches the erase command through this hook.
uint32_t DevAPI_WBFFPLoader2::onClearCOS(void* device, void* context) {
    return clearLoaderCOS(device, context);
}

uint32_t DevAPI_WBFFPLoader2::sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE,
                                            const unsigned char* command, unsigned long length, unsigned char* reply,
                                            unsigned long* replyLength) {
    // The given type is dropped and the stream type is forced.
    return DevAPI_WithPassThrough::sendCommandEx(device, context, COSAPI_CMDSET_TYPE_BINSTREAM, command, length, reply,
                                                 replyLength);
}

// Calls dispatched through the base hook land in the override above, so they too go out as a
// stream.
uint32_t DevAPI_WBFFPLoader2::onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                              const DevAPI_PassThroughArgs& a) {
    return sendCommandEx(device, context, type, a.command, a.length, a.reply, a.replyLength);
}
