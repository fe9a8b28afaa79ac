/*
 * Sends a command to the mass-storage framer and collects its answer in two phases. sendOutput
 * writes the wrapped command under the write mode. sendInput polls the status block until it
 * reports ready with a length, then reads the data blocks and unwraps exactly that many bytes.
 * Both work on a copy of the caller's parameter block with their own mode set, so the caller's
 * block is left untouched.
 */
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdProtocal_CommMassEx.h"
#include "COSAPI/commands/CmdSet.h"

namespace {

using Param = ProtocalParam_CommMassEx;
using Framer = CmdProtocal_CommMassEx;

// The framer's calls take the base parameter type, so the family's block is passed through this
// cast.
ProtocalParam* framerParam(Param* param) {
    return reinterpret_cast<ProtocalParam*>(param);
}

constexpr uint8_t kNotReady = 0x00;
constexpr uint8_t kReady = 0x01;

}  // namespace

BaseAPIEx_CommMassEx::BaseAPIEx_CommMassEx() {
    m_pCmdProtocal.reset(COSAPI_New<CmdProtocal_CommMassEx>());
}

BaseAPIEx_CommMassEx::~BaseAPIEx_CommMassEx() = default;

uint32_t BaseAPIEx_CommMassEx::sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           const CmdControlParam* ctrl, ProtocalParam_CommMassEx* param,
                                           const CmdSet* cmd, CmdSet* reply) {
    const uint32_t ret = sendOutput(hDev, ctx, crypt, ctrl, param, cmd);
    if (ret != COSRet::OK) return ret;
    return sendInput(hDev, ctx, crypt, ctrl, param, reply);
}

uint32_t BaseAPIEx_CommMassEx::sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                          const CmdControlParam*, ProtocalParam_CommMassEx* param, const CmdSet* cmd) {
    if (!m_pCmdProtocal || param == nullptr) return COSRet::ARGUMENTBAD;
    Param copy = *param;
    copy.m_mode = Param::MODE_WRITE;
    return writeFrame(hDev, ctx, crypt, framerParam(&copy), cmd, nullptr, 0);
}

uint32_t BaseAPIEx_CommMassEx::sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                         const CmdControlParam*, ProtocalParam_CommMassEx* param, CmdSet* reply) {
    if (!m_pCmdProtocal || param == nullptr || reply == nullptr) return COSRet::ARGUMENTBAD;
    Param copy = *param;
    FrameBuffer received;
    if (!received.alloc()) return COSRet::HOST_MEMORY;
    // One read of the block's mode; the reply object is the request (the framer
    // reads only its kind).
    auto read = [&](uint8_t mode, uint64_t readLen, uint64_t* got) {
        copy.m_mode = mode;
        *got = CMDSET_INDATA_SIZE;
        // readTransfer delivers at most readLen bytes.
        received.used(readLen);
        return readTransfer(hDev, ctx, crypt, framerParam(&copy), reply, readLen, received.get(), got);
    };

    const uint64_t start = m_clock();
    for (;;) {
        if (m_clock() - start > m_pollBoundMs) return COSRet::DEV_TIMEOUT;
        uint64_t got = 0;
        // Each pass first reads only the status block, under the status mode.
        uint32_t ret = read(Param::MODE_STATUS, Framer::kStatusLen, &got);
        if (ret != COSRet::OK) return ret;
        ByteReader status(received.get(), got);
        const uint8_t state = status.u8();
        const uint64_t length = status.be32();
        // Five bytes have been consumed as state and length. The rest of the kStatusLen-byte block
        // must also be present; otherwise the reader's status is returned.
        if (!status.need(Framer::kStatusLen - 5)) return status.status();
        if (state == kNotReady) {
            // Only a not-ready state pauses. The time bound is checked at the top of each pass.
            CommUtil_Sleep(m_pollPauseMs);
            continue;
        }
        if (state != kReady) return COSRet::RECEIVE_DATA_INVALID;
        // An empty answer, or one whose blocks would not fit the receive buffer.
        if (length == 0 || Framer::dataReadLength(length) > CMDSET_INDATA_SIZE) return COSRet::RECEIVE_DATA_INVALID;
        // The expected length reaches the framer through the copy before the data read.
        copy.m_expectedLen = length;
        // dataReadLength rounds L up to whole blocks, so the read brings padding past the answer.
        // The unwrap below is given only the first L bytes.
        ret = read(Param::MODE_DATA, Framer::dataReadLength(length), &got);
        if (ret != COSRet::OK) return ret;
        if (got < length) return COSRet::RECEIVE_DATA_INVALID;
        return m_pCmdProtocal->unwrapCmd(crypt, framerParam(&copy), received.get(), length, reply);
    }
}
