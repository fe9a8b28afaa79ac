// Data blobs of the COSAPI_* interface: owned byte strings.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Types.h"

// A new blob with null data and length 0.
uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB** blob);
// Replaces the contents by a copy of the length bytes (length must be nonzero).
uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB* blob, const unsigned char* data, uint64_t length);
// Frees the data: null data, length 0.
uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB* blob);
// Clears and frees the blob, then writes null into the caller's pointer.
uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB** blob);
