// Module frames built by hand for the tests, with SM4-CBC straight from OpenSSL.
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

using Bytes = std::vector<unsigned char>;

extern const Bytes kTestKey;
extern const Bytes kTestIv;

// SM4-CBC with PKCS#7 padding.
Bytes Sm4Cbc(const Bytes& in, bool encrypt, const Bytes& key = kTestKey, const Bytes& iv = kTestIv);
// CRC-16/KERMIT computed bit by bit.
uint16_t Crc16Kermit(const Bytes& data);
// EF 01 FF FF, 00, flag, length, body, CRC (or the given CRC).
Bytes Frame(const Bytes& body, uint8_t flag = 0, int crcOverride = -1);
// A frame whose body is SM4-CBC encrypted under the test key and IV.
Bytes EncryptedFrame(const Bytes& plainBody);

}  // namespace qvtest
