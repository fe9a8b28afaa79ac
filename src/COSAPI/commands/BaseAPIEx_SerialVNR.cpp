/*
 * Reads one text line byte by byte, the whole line held to a single deadline set when the read
 * starts.
 */
#include "COSAPI/commands/BaseAPIEx_SerialVNR.h"

#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/CmdProtocal_SerialVNR.h"

BaseAPIEx_SerialVNR::BaseAPIEx_SerialVNR() {
    m_pCmdProtocal.reset(new CmdProtocal_SerialVNR());
}

BaseAPIEx_SerialVNR::~BaseAPIEx_SerialVNR() = default;

uint32_t BaseAPIEx_SerialVNR::readReply(void* hDev, _deviceContext* dc, const CmdSet&, unsigned char* buf,
                                        uint64_t* length) {
    // A context time-out of, say, 2000 ms covers the entire line, not each byte; without one the
    // line gets 5000 ms.
    const uint64_t limit = dc->timeoutFlag != 0 ? dc->timeoutMs : kLineTimeoutMs;
    const uint64_t deadline = CommUtil_GetMonotonicMs() + limit;
    for (uint64_t got = 0; got < CMDSET_INDATA_SIZE;) {
        const uint64_t now = CommUtil_GetMonotonicMs();
        // The first byte is always tried, so a line that starts late still gets its full wait;
        // after that, a passed deadline ends the read.
        if (got > 0 && now >= deadline) return COSRet::DEV_TIMEOUT;
        // With the deadline gone the wait is 0, which still takes a byte that is already waiting.
        const uint32_t ret = readByte(hDev, *dc, now < deadline ? deadline - now : 0, buf + got);
        if (ret != COSRet::OK) return ret;
        if (buf[got++] == CmdProtocal_SerialVNR::kLineEnd) {
            *length = got;
            return COSRet::OK;
        }
    }
    return COSRet::RECEIVE_DATA_INVALID;
}
