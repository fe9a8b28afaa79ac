// Parameter blocks of the 4202 block-device frame: the transaction id, the
// frame type and the command kind of one command. The id is drawn fresh for
// each operation call (Dravel4202_NewTransactionId).
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam.h"

class ProtocalParam_4202Dravel : public ProtocalParam {
public:
    static constexpr uint8_t kFrameType = 0x70;
    static constexpr uint8_t kKindApdu = 0x04;
    static constexpr uint8_t kKindCustom = 0x05;
    static const unsigned char m_magic_number_send[4];  // "SAFE"
    static const unsigned char m_magic_number_recv[4];  // "EFAS"

    ProtocalParam_4202Dravel() = default;
    ~ProtocalParam_4202Dravel() override;

    uint16_t m_transId = 0;
    uint8_t m_frameType = kFrameType;
    uint8_t m_cmdKind = kKindApdu;
};

// The index-file write of the self-tests: command kind 5.
class ProtocalParam_4202DravelCustom : public ProtocalParam_4202Dravel {
public:
    ProtocalParam_4202DravelCustom() { m_cmdKind = kKindCustom; }
};

// A fresh transaction id from the library's random source; a COS code.
[[nodiscard]] uint32_t Dravel4202_NewTransactionId(ProtocalParam_4202Dravel& param);
