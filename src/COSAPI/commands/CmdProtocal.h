// Base of the framers: each family's framer turns a command into its wire bytes
// and received bytes back into a reply, choosing its rule by the kind name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CmdSet;
class CmdCryptParam;
class ProtocalParam;

class CmdProtocal {
public:
    CmdProtocal();
    virtual ~CmdProtocal();

    CmdProtocal(const CmdProtocal&) = delete;
    CmdProtocal& operator=(const CmdProtocal&) = delete;

    // The family's sync bytes; the base has none (NOT_SUPPORTED).
    virtual uint32_t getSyncByteLen(uint64_t* count);
    virtual uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length);
    virtual uint32_t checkSyncByte(unsigned char byte, uint64_t position);

    // Frames a command; a null output asks for the frame's length only.
    virtual uint32_t wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                             uint64_t* outLen) = 0;
    // Checks received bytes and fills the reply object from them.
    virtual uint32_t unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in,
                               uint64_t inLen, CmdSet* reply) = 0;

    const std::string& getName() const { return m_name; }

    // CRC-16/KERMIT (reflected 0x1021, initial 0, no final XOR).
    static uint16_t crc16_calc(const unsigned char* data, uint64_t length);

protected:
    // Two-call rule of a wrap: null output gives the length; a short output
    // gives BUFFER_TOO_SMALL and leaves the length alone.
    static uint32_t putOutput(const unsigned char* frame, uint64_t frameLen, unsigned char* out, uint64_t* outLen);
    // Hands reply data to a reply object: copied when it has a buffer (refused
    // when larger than the capacity it offers), else only counted.
    static uint32_t deliverReply(CmdSet* reply, const unsigned char* data, uint64_t length);

    std::string m_name;
};
