/*
 * Keeps a pre-built APDU as its own copy in m_apdu, wipes it in the destructor, and hands it out
 * through serialize, where a null output is a size query.
 */
#include "COSAPI/commands/CmdSet_UKeyBin.h"

#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"

CmdSet_UKeyBin::CmdSet_UKeyBin() : CmdSet(CmdKind::UKeyBin) {}

CmdSet_UKeyBin::~CmdSet_UKeyBin() {
    wipeData(&m_apdu);
}

uint32_t CmdSet_UKeyBin::compose(const unsigned char* data, uint64_t length) {
    // Null data with a zero length stores an empty APDU.
    if (data == nullptr && length > 0) return COSRet::ARGUMENTBAD;
    return copyData(data, length, &m_apdu);
}

uint32_t CmdSet_UKeyBin::serialize(unsigned char* out, uint64_t* outLen) const {
    if (outLen == nullptr) return COSRet::ARGUMENTBAD;
    // A null output only reports the size needed, for example 5 for a 5-byte APDU.
    if (out == nullptr) {
        *outLen = m_apdu.size();
        return COSRet::OK;
    }
    if (*outLen < m_apdu.size()) return COSRet::BUFFER_TOO_SMALL;
    // The copy is skipped for an empty APDU, whose data() may be null.
    if (!m_apdu.empty()) memcpy(out, m_apdu.data(), m_apdu.size());
    *outLen = m_apdu.size();
    return COSRet::OK;
}
