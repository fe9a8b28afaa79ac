/*
 * Records an APDU's header, data, Lc and Le together with its case. Each longer compose overload
 * calls a shorter one and then raises m_case. serialize writes the bytes in the encoding fixed at
 * construction, and a null output returns only the needed size so callers can size a buffer first.
 * compose checks no bounds, since serialize applies them, and the data pointer must stay valid
 * until serialize.
 */
#include "COSAPI/commands/CmdSet_Apdu.h"

#include <cstring>

#include "COSAPI/COSCommon.h"

CmdSet_Apdu::CmdSet_Apdu(const std::string& name, Encoding encoding) : CmdSet(name), m_encoding(encoding) {}

CmdSet_Apdu::~CmdSet_Apdu() = default;

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2) {
    m_case = 1;
    m_cla = cla;
    m_ins = ins;
    m_p1 = p1;
    m_p2 = p2;
    return COSRet::OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le) {
    // The shorter overload resets the header and sets case 1. Here that is raised to 2, and a data
    // pointer or Lc left from an earlier compose stays in place unused.
    compose(cla, ins, p1, p2);
    m_case = 2;
    m_le = le;
    return COSRet::OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const unsigned char* data,
                              uint64_t lc) {
    compose(cla, ins, p1, p2);
    m_case = 3;
    m_data = data;
    m_lc = lc;
    return COSRet::OK;
}

uint32_t CmdSet_Apdu::compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const unsigned char* data, uint64_t lc,
                              uint64_t le) {
    compose(cla, ins, p1, p2, data, lc);
    m_case = 4;
    m_le = le;
    return COSRet::OK;
}

uint32_t CmdSet_Apdu::checkData() const {
    // Only the short form is refused. The extended forms write Lc zero bytes for missing data.
    if (m_encoding == ENCODING_SHORT && m_lc > 0 && m_data == nullptr) return COSRet::ARGUMENTBAD;
    return COSRet::OK;
}

uint64_t CmdSet_Apdu::lengthFieldSize() const {
    switch (m_encoding) {
    case ENCODING_SHORT: return 1;
    case ENCODING_EXTENDED_NOMARKER: return 2;
    // Covers ENCODING_EXTENDED and ENCODING_EXTENDED_LE: the 00 marker plus two length bytes.
    default: return 3;
    }
}

// Writes one Lc or Le field; the first field of an extended APDU carries the
// 00 marker, Le after data does not.
void CmdSet_Apdu::putLength(unsigned char* out, uint64_t& pos, uint64_t value) const {
    switch (m_encoding) {
    // Only the low byte is kept, so an Le of 256 goes out as 00.
    case ENCODING_SHORT: out[pos++] = static_cast<unsigned char>(value); break;
    case ENCODING_EXTENDED_NOMARKER:
    case ENCODING_EXTENDED:
        // For example, 0x0123 is written as 01 23. An Le of 65536 goes out as 00 00.
        out[pos++] = static_cast<unsigned char>(value >> 8);
        out[pos++] = static_cast<unsigned char>(value);
        break;
    case ENCODING_EXTENDED_LE:
        // The same value 0x0123 is written here as 23 01.
        out[pos++] = static_cast<unsigned char>(value);
        out[pos++] = static_cast<unsigned char>(value >> 8);
        break;
    }
}

uint32_t CmdSet_Apdu::serialize(unsigned char* out, uint64_t* outLen) const {
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    if (m_case < 1 || m_case > 4) return COSRet::APDU_CASE_INVALID;

    // Lc must fit its field; Le may be one more, written as zeros (256 in the
    // short form, 65,536 in the others). Anything larger would go out as a
    // different command.
    const uint64_t maxLc = m_encoding == ENCODING_SHORT ? 0xFF : 0xFFFF;
    // For example, a short Lc of 256 or an extended Le of 65537 is refused before anything is
    // written.
    if (m_case >= 3 && m_lc > maxLc) return COSRet::DATA_LEN_ERROR;
    if ((m_case == 2 || m_case == 4) && m_le > maxLc + 1) return COSRet::DATA_LEN_ERROR;

    const bool marker = m_encoding == ENCODING_EXTENDED || m_encoding == ENCODING_EXTENDED_LE;
    const uint64_t field = lengthFieldSize();
    // Le after data is written without the marker.
    const uint64_t trailingLe = marker ? field - 1 : field;
    // For example, an extended case 4 with Lc 3 needs 4 + 3 + 3 + 2 = 12 bytes; the short form
    // needs 4 + 1 + 3 + 1 = 9.
    uint64_t need = 4;
    if (m_case == 2) need += field;
    if (m_case >= 3) need += field + m_lc;
    if (m_case == 4) need += trailingLe;

    if (out == nullptr) {
        *outLen = need;
        return COSRet::OK;
    }
    // Checked before any byte is written, so a too-small buffer is left untouched.
    if (*outLen < need) return COSRet::BUFFER_TOO_SMALL;

    uint64_t pos = 0;
    out[pos++] = m_cla;
    out[pos++] = m_ins;
    out[pos++] = m_p1;
    out[pos++] = m_p2;
    if (m_case == 2) {
        if (marker) out[pos++] = 0x00;
        putLength(out, pos, m_le);
    } else if (m_case >= 3) {
        if (marker) out[pos++] = 0x00;
        putLength(out, pos, m_lc);
        if (m_lc > 0) {
            // Without data, Lc zero bytes are written so the length still matches Lc.
            if (m_data != nullptr) memcpy(out + pos, m_data, m_lc);
            else memset(out + pos, 0, m_lc);
            pos += m_lc;
        }
        if (m_case == 4) putLength(out, pos, m_le);
    }
    *outLen = pos;
    return COSRet::OK;
}
