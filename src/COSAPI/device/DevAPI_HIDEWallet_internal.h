// Test seam of the e-wallet family; not part of the library's interface.
#pragma once

#include <cstddef>

// The issuer modulus that device moduli must be signed under (kept by
// pointer, not copied); null restores the built-in one.
void DevAPI_HIDEWallet_SetIssuerModulus(const unsigned char* modulus, size_t length);
