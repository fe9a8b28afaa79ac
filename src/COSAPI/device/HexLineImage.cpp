/*
 * Splits a hex-text firmware image into lines and turns each line into bytes, one line per call to
 * next, keeping the offset of the next line between calls.
 */
#include "COSAPI/device/HexLineImage.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"

HexLineImage::HexLineImage(const unsigned char* image, unsigned long length, bool stopAtNul)
    : m_image(image), m_length(image != nullptr ? length : 0), m_stopAtNul(stopAtNul) {}

unsigned long HexLineImage::findLineFeed(unsigned long from) const {
    for (unsigned long i = from; i < m_length; ++i) {
        if (m_image[i] == '\n') return i;
        if (m_stopAtNul && m_image[i] == '\0') break;
    }
    return m_length;
}

uint32_t HexLineImage::next(const unsigned char** bytes, unsigned long* count) {
    if (bytes == nullptr || count == nullptr) return COSRet::ARGUMENTBAD;
    const unsigned long lineFeed = findLineFeed(m_position);
    // No further line feed, or an empty line: the image ends here.
    if (lineFeed >= m_length || lineFeed == m_position) {
        *count = 0;
        return COSRet::OK;
    }
    unsigned long chars = lineFeed - m_position;
    // The copy stays within m_line, which has one more char for the terminating zero.
    if (chars > kMaxLineChars) return COSRet::BUFFER_TOO_SMALL;
    memcpy(m_line, m_image + m_position, chars);
    if (m_line[chars - 1] == '\r') --chars;
    m_line[chars] = '\0';
    // A NUL inside the line would end the text early: no hex digit.
    if (memchr(m_line, '\0', chars) != nullptr) return COSRet::ARGUMENTBAD;
    size_t decoded = sizeof(m_bytes);
    const uint32_t ret = CommUtil_String2Hex(m_line, m_bytes, &decoded);
    if (ret != CommUtilRet::OK) return COSCommon_CommUtilRetConvert(ret);
    // The position moves only here, so after any failure it stays on the failing line.
    m_position = lineFeed + 1;
    *bytes = m_bytes;
    *count = decoded;
    return COSRet::OK;
}
