// Framer of the HID e-wallet: APDUs (short, extended, extended little-endian)
// and raw byte streams. Under a crypt block a short or extended APDU and a
// stream go as an encrypted body, a little-endian APDU always in plain:
//   n (2 bytes, high first) | the n plain bytes | k bytes of value k
// with k = (16 - (n + 2) mod 16) mod 16, AES-256-CBC without cipher padding
// under the block's key (32 bytes) and IV (16 bytes). A reply under the block
// comes back the same way. An APDU reply ends with its status word. The
// parameter block is not read; the framer keeps no state.
#pragma once

#include "COSAPI/commands/CmdProtocal.h"

class CmdProtocal_HIDEWallet : public CmdProtocalKinds<CmdProtocal_HIDEWallet> {
public:
    static constexpr uint64_t kKeyLen = 32;
    static constexpr uint64_t kIvLen = 16;
    static constexpr uint64_t kBlockLen = 16;
    // The body's length field.
    static constexpr uint64_t kLengthFieldLen = 2;
    static constexpr uint64_t kMaxPlainLen = 0xFFFF;

    CmdProtocal_HIDEWallet();
    ~CmdProtocal_HIDEWallet() override;

    // The encrypted body of data (kKeyLen key bytes, kIvLen IV bytes). A null
    // output asks for the length; a short one gets the length and
    // BUFFER_TOO_SMALL. No data, or more than kMaxPlainLen bytes: ARGUMENTBAD,
    // DATA_LEN_ERROR.
    static uint32_t encryptData(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                                uint64_t dataLen, unsigned char* out, uint64_t* outLen);
    // The plain bytes of an encrypted body. A null output asks for the length
    // the decryption needs (the encrypted length); a shorter one gets it and
    // BUFFER_TOO_SMALL. A length field or padding that does not fit the
    // body: RECEIVE_DATA_INVALID.
    static uint32_t decryptData(const unsigned char* key, const unsigned char* iv, const unsigned char* data,
                                uint64_t dataLen, unsigned char* out, uint64_t* outLen);

private:
    static const Kind kKinds[];

    WrapFn wrapCmd_Apdu, wrapCmd_PlainApdu, wrapCmd_BinStream;

    UnwrapFn unwrapCmd_Apdu, unwrapCmd_PlainApdu, unwrapCmd_BinStream;
};
