// Parameter block of the magic-header disk sender: no fields of its own; the
// framer and the sender only require one. The magics that lead every packet
// written and every packet read are the type's statics.
#pragma once

#include <cstdint>

#include "COSAPI/commands/ProtocalParam.h"

class ProtocalParam_DiskQX206 : public ProtocalParam {
public:
    static constexpr uint64_t kMagicLen = 5;
    static const unsigned char m_magic_number_send[kMagicLen];  // K W O D C0
    static const unsigned char m_magic_number_recv[kMagicLen];  // K W O D C0

    ProtocalParam_DiskQX206() = default;
    ~ProtocalParam_DiskQX206() override;
};
