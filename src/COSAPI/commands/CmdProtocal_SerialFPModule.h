// Framer of the serial fingerprint-module frame:
//   EF 01 FF FF | 00 | flag | length (2, high first) | body | CRC-16 (2, high first)
// The body (command byte and data, or status byte and reply data) travels
// SM4-CBC encrypted with PKCS#7 padding when the flag's bit 0 is set.
#pragma once

#include <vector>

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_SerialFPModule : public CmdProtocal {
public:
    static const unsigned char m_sync[4];
    static constexpr uint64_t kHeaderLen = 8;  // sync, reserved byte, flag, length
    static constexpr uint64_t kCrcLen = 2;
    static constexpr uint64_t kMaxBodyLen = 0xFFFF;

    CmdProtocal_SerialFPModule();
    ~CmdProtocal_SerialFPModule() override;

    uint32_t getSyncByteLen(uint64_t* count) override;
    uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length) override;
    uint32_t checkSyncByte(unsigned char byte, uint64_t position) override;
    uint32_t wrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                     uint64_t* outLen) override;
    uint32_t unwrapCmd(const CmdCryptParam* crypt, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                       CmdSet* reply) override;

    // Builds a whole module frame around a plain body, encrypting it when a
    // crypt block is given. Shared by the framers that carry this frame.
    static uint32_t buildFrame(const CmdCryptParam* crypt, const unsigned char* body, uint64_t bodyLen,
                               std::vector<unsigned char>& frame);
    // Checks a received frame (length field against the bytes received, CRC)
    // and returns its plain body. crcAtEnd: the CRC is taken from the last two
    // received bytes, else from the two bytes right after the body.
    static uint32_t openFrame(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, bool crcAtEnd,
                              std::vector<unsigned char>& body);
    // SM4-CBC with PKCS#7 padding under the first 16 bytes of the block's key
    // and IV; a key or IV shorter than 16 bytes is refused.
    static uint32_t cryptBody(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, bool encrypt,
                              std::vector<unsigned char>& out);

private:
    uint32_t wrapCmd_SModule(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    uint32_t wrapCmd_BinStream(const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    uint32_t wrapCmd_SModuleBin(const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    uint32_t wrapCmd_UKeyEx(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    uint32_t wrapCmd_UKeyBin(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out, uint64_t* outLen);
    uint32_t wrapBody(const CmdCryptParam* crypt, const std::vector<unsigned char>& body, unsigned char* out,
                      uint64_t* outLen);

    uint32_t unwrapCmd_SModule(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CmdSet* reply);
    uint32_t unwrapCmd_BinStream(const unsigned char* in, uint64_t inLen, CmdSet* reply);
    uint32_t unwrapCmd_SModuleBin(const unsigned char* in, uint64_t inLen, CmdSet* reply);
    uint32_t unwrapCmd_UKeyEx(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CmdSet* reply);
    uint32_t unwrapCmd_UKeyBin(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CmdSet* reply);
};
