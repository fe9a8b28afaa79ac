// The fingerprint-module frame, shared by every framer that carries it (serial,
// HID, mass-storage, WBF and Bluetooth module families):
//   EF 01 FF FF | 00 | flag | length (2, high first) | body | CRC-16 (2, high first)
// The body (command byte and data, status byte and reply data, or an APDU)
// travels SM4-CBC encrypted with PKCS#7 padding when the flag's bit 0 is set;
// length and CRC cover the body as sent.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

class CmdCryptParam;
class CmdSet_SModule;
class CmdSet;

class ModuleFrame {
public:
    static const unsigned char kSync[4];
    static constexpr uint64_t kHeaderLen = 8;  // sync, reserved byte, flag, length
    static constexpr uint64_t kCrcLen = 2;
    static constexpr uint64_t kMaxBodyLen = 0xFFFF;

    // Where a received frame's CRC is read from.
    enum CrcAt {
        CRC_AT_END,      // the last two bytes received
        CRC_AFTER_BODY,  // the two bytes right after the body
    };

    // Body of a module command: the command byte, then its data.
    [[nodiscard]] static uint32_t commandBody(const CmdSet_SModule& cmd, SecretBytes& body);
    // A whole frame around a plain body, encrypted when a crypt block is given.
    [[nodiscard]] static uint32_t build(const CmdCryptParam* crypt, const unsigned char* body, uint64_t bodyLen,
                                        SecretBytes& frame);
    // build, handed out by the two-call rule of a wrap.
    [[nodiscard]] static uint32_t wrap(const CmdCryptParam* crypt, const SecretBytes& body,
                                       unsigned char* out, uint64_t* outLen);
    // A module command's whole frame (command byte and data, encrypted when a
    // crypt block is given), by the two-call rule of a wrap.
    [[nodiscard]] static uint32_t wrapCommand(const CmdCryptParam* crypt, const CmdSet* cmd, unsigned char* out,
                                              uint64_t* outLen);
    // A module command's reply frame (more than header and CRC received, the
    // CRC at the end unless crcAt says otherwise): its status byte and reply
    // data into reply, a CmdSet_SModule.
    [[nodiscard]] static uint32_t openReply(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen,
                                            CmdSet* reply, CrcAt crcAt = CRC_AT_END);
    // Checks a received frame (length field against the bytes received, CRC)
    // and returns its plain body.
    [[nodiscard]] static uint32_t open(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen, CrcAt crcAt,
                                       SecretBytes& body);
    // An APDU reply in a frame: more than 11 bytes received, the CRC right
    // after the body, a plain body of the two status-word bytes at least.
    [[nodiscard]] static uint32_t openApdu(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen,
                                           SecretBytes& body);
    // A caller's prepared frame without its CRC: its bytes and the CRC of all
    // after the header; the header is not examined. Two-call rule.
    [[nodiscard]] static uint32_t sealPrepared(const unsigned char* frame, uint64_t length, unsigned char* out,
                                               uint64_t* outLen);
    // Checks a received frame's length field and its CRC at the end without
    // opening the body.
    [[nodiscard]] static uint32_t checkPrepared(const unsigned char* in, uint64_t inLen, CrcAt crcAt = CRC_AT_END);
    // checkPrepared, then all received but the last two bytes into reply.
    [[nodiscard]] static uint32_t takePrepared(const unsigned char* in, uint64_t inLen, CmdSet* reply,
                                               CrcAt crcAt = CRC_AT_END);
    // How many bytes follow a received header: the body it announces and the CRC.
    [[nodiscard]] static uint32_t lengthAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest);
    // Key and IV lengths an encrypted body needs (SM4); longer ones are cut.
    static constexpr uint64_t kCryptKeyLen = 16;
    static constexpr uint64_t kCryptIvLen = 16;
    // Whether bodies can be encrypted under this key and IV.
    static bool cryptUsable(const unsigned char* key, uint64_t keyLen, const unsigned char* iv, uint64_t ivLen) {
        return key != nullptr && iv != nullptr && keyLen >= kCryptKeyLen && ivLen >= kCryptIvLen;
    }
    // SM4-CBC with PKCS#7 padding under the first 16 bytes of the block's key
    // and IV; a key or IV shorter than 16 bytes is refused.
    [[nodiscard]] static uint32_t cryptBody(const CmdCryptParam* crypt, const unsigned char* in, uint64_t inLen,
                                            bool encrypt, SecretBytes& out);
};
