// Framer of the 4202 block-device frame:
//   magic (4) | transaction id (2) | frame type / status (2) | payload length n (2) | checksum (2) | payload
// big-endian fields; a command goes out padded with zeros to whole 512-byte
// blocks. The checksum is the complement of the 16-bit sum of header and
// payload without the checksum field. APDU commands carry the serialized
// extended APDU, and their answers the reply data and the status word; byte
// streams go as they are and their answers must echo the transaction id.
#pragma once

#include <vector>

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_4202Dravel : public CmdProtocalKinds<CmdProtocal_4202Dravel> {
public:
    static constexpr uint64_t kHeaderLen = 12;
    static constexpr uint64_t kBlockLen = 512;
    static constexpr uint64_t kMaxPayloadLen = 0xFFFF;
    static constexpr uint16_t kStatusBusy = 4;

    CmdProtocal_4202Dravel();
    ~CmdProtocal_4202Dravel() override;

    uint32_t getSyncByteLen(uint64_t* count) override;
    uint32_t checkSyncBytes(const unsigned char* bytes, uint64_t length) override;
    uint32_t getHeaderLen(uint64_t* length) override;
    // The payload length of an answer header.
    uint32_t getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) override;

    // The frame's checksum over length bytes; skipField leaves bytes 10 and 11 out.
    static uint16_t calc_checksum(const unsigned char* bytes, uint64_t length, bool skipField);
    static uint16_t calc_checksum(const std::vector<unsigned char>& bytes, bool skipField);
    // The code of an answer status (0 complete, 4 busy, above 5 UNKOWN).
    static uint32_t statusCode(uint16_t status);

private:
    static const Kind kKinds[];

    uint32_t wrapApdu(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                      uint64_t* outLen);
    uint32_t unwrapApdu(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                        CmdSet* reply);
    uint32_t wrapStream(const CmdCryptParam*, ProtocalParam* param, const CmdSet* cmd, unsigned char* out,
                        uint64_t* outLen);
    uint32_t unwrapStream(const CmdCryptParam*, ProtocalParam* param, const unsigned char* in, uint64_t inLen,
                          CmdSet* reply);
};
