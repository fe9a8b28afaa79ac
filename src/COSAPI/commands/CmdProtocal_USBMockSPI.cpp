/*
 * Wraps a Simplest command as a command byte, followed in some modes by a two-byte length and
 * data, and reads a reply as one status byte followed by data. The wrap answers a null output
 * buffer with the size it needs, so callers can ask for the size first and then fill.
 */
#include "COSAPI/commands/CmdProtocal_USBMockSPI.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Simplest.h"

using F = CmdProtocal_USBMockSPI;
const F::Kind F::kKinds[] = {
    {CmdKind::Simplest, &F::wrapCmd_Simplest, &F::unwrapCmd_Simplest},
};

CmdProtocal_USBMockSPI::CmdProtocal_USBMockSPI() : CmdProtocalKinds(kKinds) {}

CmdProtocal_USBMockSPI::~CmdProtocal_USBMockSPI() = default;

uint32_t CmdProtocal_USBMockSPI::wrapCmd_Simplest(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    const CmdSet_Simplest* c = static_cast<const CmdSet_Simplest*>(cmd);
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    // Data and read modes both carry m_dataLen as a two-byte length, high byte first; only data
    // mode also carries the bytes.
    const bool withLength = c->m_mode == CmdSet_Simplest::MODE_DATA || c->m_mode == CmdSet_Simplest::MODE_READ;
    const bool withData = c->m_mode == CmdSet_Simplest::MODE_DATA && c->m_dataLen > 0;
    if (withData && c->m_data == nullptr) return COSRet::ARGUMENTBAD;
    // The bridge would take the surplus of a longer length for its own commands.
    if (withLength && c->m_dataLen > kMaxLength) return COSRet::DATA_LEN_ERROR;

    // Example: data mode with 3 bytes needs 1 + 2 + 3 = 6 bytes (cmd, 00 03, then the data); read
    // mode needs 3; any other mode needs 1.
    const uint64_t need = 1 + (withLength ? 2 : 0) + (withData ? c->m_dataLen : 0);
    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;
    out[0] = c->m_cmd;
    if (withLength) {
        out[1] = static_cast<unsigned char>(c->m_dataLen >> 8);
        out[2] = static_cast<unsigned char>(c->m_dataLen);
    }
    if (withData) memcpy(out + 3, c->m_data, c->m_dataLen);
    *outLen = need;
    return COSRet::OK;
}

uint32_t CmdProtocal_USBMockSPI::unwrapCmd_Simplest(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                    uint64_t inLen, CmdSet* reply) {
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(in, inLen);
    // An empty reply fails here, because the status byte is required.
    const uint8_t status = r.u8();
    if (!r.ok()) return r.status();
    // The status is set before deliverReply runs, whatever deliverReply then returns.
    static_cast<CmdSet_Simplest*>(reply)->m_status = status;
    uint64_t length = 0;
    const unsigned char* data = r.rest(&length);
    return deliverReply(reply, data, length);
}
