// Shared part of the ISO 7816-4 APDU commands: the header, the data, Lc and Le
// with the case they were composed in, and the byte encoding of each kind.
#pragma once

#include "COSAPI/commands/CmdSet.h"

class CmdSet_Apdu : public CmdSet {
public:
    // Byte encodings of the length fields.
    enum Encoding {
        ENCODING_SHORT,              // Lc, Le: one byte
        ENCODING_EXTENDED,           // 00 marker, then two bytes high first
        ENCODING_EXTENDED_NOMARKER,  // two bytes high first, no marker
        ENCODING_EXTENDED_LE,        // 00 marker, then two bytes low first
    };

    ~CmdSet_Apdu() override;

    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, uint64_t le);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const unsigned char* data, uint64_t lc);
    uint32_t compose(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const unsigned char* data, uint64_t lc,
                     uint64_t le);

    // The APDU bytes; a null output asks for the length only.
    virtual uint32_t serialize(unsigned char* out, uint64_t* outLen) const;

    uint32_t m_case = 0;  // 1..4 once composed
    uint8_t m_cla = 0;
    uint8_t m_ins = 0;
    uint8_t m_p1 = 0;
    uint8_t m_p2 = 0;
    const unsigned char* m_data = nullptr;  // kept, not copied
    uint64_t m_lc = 0;
    uint64_t m_le = 0;
    uint16_t m_sw = 0;  // status word of a reply, SW1 high

protected:
    CmdSet_Apdu(const std::string& name, Encoding encoding);

private:
    void putLength(unsigned char* out, uint64_t& pos, uint64_t value) const;
    uint64_t lengthFieldSize() const;

    const Encoding m_encoding;
};
