/*
 * Reads a pass-through reply whose length is not known in advance: a first byte, then bytes until
 * the line goes quiet, the count asked is reached or a deadline passes.
 */
#include "COSAPI/commands/BaseAPIEx_SerialSimple.h"

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdProtocal_SerialBinStream.h"

BaseAPIEx_SerialSimple::BaseAPIEx_SerialSimple() {
    m_pCmdProtocal.reset(new CmdProtocal_SerialSimple());
}

BaseAPIEx_SerialSimple::~BaseAPIEx_SerialSimple() = default;

uint32_t BaseAPIEx_SerialSimple::readReply(void* hDev, _deviceContext* dc, const CmdSet& reply, unsigned char* buf,
                                           uint64_t* length) {
    const uint64_t count = reply.m_inDataLen;
    if (count == 0) return COSRet::ARGUMENTBAD;
    if (count > CMDSET_INDATA_SIZE) return COSRet::BUFFER_TOO_SMALL;

    // The first byte with the call's own time-out.
    uint32_t ret = readExact(hDev, dc, buf, 1);
    if (ret != COSRet::OK) return ret;
    // The bound grows with the count asked: for 100 bytes it ends 5000 + 100 × 2 = 5200 ms after
    // the first byte came.
    const uint64_t deadline = CommUtil_GetMonotonicMs() + kRestBaseMs + count * kRestPerByteMs;
    uint64_t got = 1;
    while (got < count && CommUtil_GetMonotonicMs() < deadline) {
        ret = readByte(hDev, *dc, kQuietGapMs, buf + got);
        if (ret == COSRet::DEV_TIMEOUT) break;  // quiet: the reply is complete
        if (ret != COSRet::OK) return ret;
        ++got;
    }
    *length = got;
    // Fewer bytes than asked still count as a whole reply; only a read error other than
    // DEV_TIMEOUT fails the call.
    return COSRet::OK;
}
