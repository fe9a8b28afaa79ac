// The extended Ostrel packet of the fingerprint disks, shared by every framer
// that carries it (the mass-storage CDB disks, the magic-header disks):
//   command: magic (m) | 00 00 | 55 AA 00 c1 c2 c3 | n (2, high first) | data (n) | CRC-16 (2, high first)
//   answer:  magic (m) | LEN (2, high first, above 9) | 55 AA | x | class | 00 | status |
//            n (2, high first) | payload (n) | CRC-16 (2, high first)
// Both CRCs cover the bytes from 55 AA to the end of the data or payload.
#pragma once

#include <cstdint>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

class CmdSet;
class CmdSet_OstrelEx;

class OstrelExFrame {
public:
    // Bytes of the answer from 55 AA to n.
    static constexpr uint64_t kHeaderLen = 8;
    static constexpr uint64_t kCrcLen = 2;
    static constexpr uint64_t kMaxDataLen = 0xFFFF;

    // The command packet behind magicLen bytes of magic; data over 65,535
    // bytes (its length field) DATA_LEN_ERROR.
    [[nodiscard]] static uint32_t build(const unsigned char* magic, uint64_t magicLen, const CmdSet_OstrelEx& cmd,
                                        SecretBytes& packet);
    // Opens an answer of inLen bytes into reply, a CmdSet_OstrelEx: its class
    // (low 7 bits of the class byte) and status are set once the header has
    // passed (even when the CRC then fails), the payload delivered by the
    // reply's two-call rule. RECEIVE_DATA_INVALID for an answer shorter than
    // its fields, another magic, LEN of 9 or less or no 55 AA;
    // IN_DATA_INVALID for a nonzero byte before the status; DEV_RESEND_COMMAND
    // for a CRC mismatch.
    [[nodiscard]] static uint32_t open(const unsigned char* magic, uint64_t magicLen, const unsigned char* in,
                                       uint64_t inLen, CmdSet* reply);
    // The packet of an APDU or a byte run behind the same magic:
    // magic | run length (2, high first) | run. The packet is sized and its
    // head written; the run goes at *runAt. A run over 65,535 bytes
    // DATA_LEN_ERROR.
    [[nodiscard]] static uint32_t lengthPacket(const unsigned char* magic, uint64_t magicLen, uint64_t runLen,
                                               SecretBytes& packet, uint64_t* runAt);
};
