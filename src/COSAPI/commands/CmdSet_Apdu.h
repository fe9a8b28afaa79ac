// Shared part of the ISO 7816-4 APDU commands: the header, the data, Lc and Le
// with the case they were composed in, and the byte encoding of each kind; and
// the APDU kinds, which differ only in name and encoding.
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
    [[nodiscard]] virtual uint32_t serialize(unsigned char* out, uint64_t* outLen) const;

    // Every framer's rule for an Lc without data: the short form is refused
    // (ARGUMENTBAD) by each framer that takes it; the extended forms go out
    // with Lc zero bytes, as serialize writes them.
    [[nodiscard]] uint32_t checkData() const;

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

// Short APDU: Lc and Le in one byte each.
class CmdSet_UKey : public CmdSetKind<CmdSet_Apdu, CmdKind::UKey, CmdSet_Apdu::ENCODING_SHORT> {};
// Extended APDU: 00 marker, then Lc and Le in two bytes, high byte first.
class CmdSet_UKeyEx : public CmdSetKind<CmdSet_Apdu, CmdKind::UKeyEx, CmdSet_Apdu::ENCODING_EXTENDED> {};
// Extended APDU without the 00 marker: Lc and Le in two bytes, high byte first.
class CmdSet_UKeyEx2 : public CmdSetKind<CmdSet_Apdu, CmdKind::UKeyEx2, CmdSet_Apdu::ENCODING_EXTENDED_NOMARKER> {};
// Extended APDU with the 00 marker and Lc and Le low byte first.
class CmdSet_UKeyEx_LittleEndian
    : public CmdSetKind<CmdSet_Apdu, CmdKind::UKeyExLittleEndian, CmdSet_Apdu::ENCODING_EXTENDED_LE> {};
// Extended APDU of the UART keys: the bytes of CmdSet_UKeyEx under its own kind
// name, by which the packet framer puts it inside a module frame.
class CmdSet_UartUKeyEx : public CmdSetKind<CmdSet_Apdu, CmdKind::UartUKeyEx, CmdSet_Apdu::ENCODING_EXTENDED> {};
