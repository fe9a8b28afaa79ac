// Firmware images of hex text, one command per line: lines end with a line
// feed, a carriage return just before it is dropped, each line is the hex
// text of the command's bytes (two digits each, 0-9, A-F, a-f). The image
// ends at its first empty line or where no further line feed follows (the
// text after the last line feed is not a line); the search for a line feed
// stops at the image's length and, for images read as text, at a NUL.
//   HexLineImage lines(image, length, stopAtNul);
//   for (;;) {
//       reportProgress(..., lines.position(), length);
//       ret = lines.next(&bytes, &count);
//       if (ret != COSRet::OK) return ret;
//       if (count == 0) break;  // the end of the image
//       ... send count bytes ...
//   }
// A line over kMaxLineChars characters (a final carriage return included) is
// BUFFER_TOO_SMALL without being copied; a line that does not convert (odd or
// no digits, a character that is no digit) is ARGUMENTBAD.
#pragma once

#include <cstdint>

class HexLineImage {
public:
    static constexpr unsigned long kMaxLineChars = 2048;
    static constexpr unsigned long kMaxLineBytes = kMaxLineChars / 2;

    HexLineImage(const unsigned char* image, unsigned long length, bool stopAtNul);

    // The next line's bytes (valid until the next call); at the end of the
    // image OK with no bytes (a line never converts to none).
    [[nodiscard]] uint32_t next(const unsigned char** bytes, unsigned long* count);
    // Offset of the next line in the image.
    unsigned long position() const { return m_position; }

private:
    // The next line feed at or after from; m_length when there is none.
    unsigned long findLineFeed(unsigned long from) const;

    const unsigned char* m_image;
    unsigned long m_length;
    bool m_stopAtNul;
    unsigned long m_position = 0;
    char m_line[kMaxLineChars + 1] = {};
    unsigned char m_bytes[kMaxLineBytes] = {};
};
