// Parameter block of the mass-storage CDB sender: a plain record that the API
// objects fill (the defaults below are what every one of them sets) and the
// sender copies before each step; the framer writes the CDB and the expected
// length into the copy.
#pragma once

#include <cstdint>

struct ProtocalParam_CommMassEx {
    static constexpr uint64_t kMaxMagicLen = 10;

    // Modes of a step.
    enum : uint8_t {
        MODE_WRITE = 0,   // the command's body in whole 512-byte blocks
        MODE_STATUS = 1,  // the 16-byte status block
        MODE_DATA = 2,    // the answer, in whole blocks
    };

    unsigned char m_cdb[16] = {};  // built by the framer
    unsigned char m_writeHead[2] = {0xFF, 0x01};
    unsigned char m_statusHead[2] = {0xFF, 0x02};
    unsigned char m_dataHead[2] = {0xFF, 0x03};
    unsigned char m_magic[kMaxMagicLen] = {'K', 'W', 'O', 'D', 0xC0};  // leads every body and answer
    uint64_t m_magicLen = 5;
    uint64_t m_expectedLen = 0;   // bytes a read asks for; set by the framer
    uint8_t m_mode = MODE_WRITE;  // set by the sender
};
