/*
 * Manages heap-owned byte strings: New gives an empty blob, Set swaps in a private copy of caller
 * bytes, Clear wipes and frees the bytes, and Free clears, then frees the blob and nulls the
 * caller's pointer. Bytes are wiped before they are freed on every such path.
 */
#include "COSAPI/COSAPI_Blob.h"

#include <cstdlib>
#include <cstring>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

static_assert(sizeof(size_t) >= sizeof(uint64_t), "lengths are 64-bit");

uint32_t COSAPI_DataBlob_New(_COSAPI_DATA_BLOB** blob) {
    if (blob == nullptr) return COSRet::ARGUMENTBAD;
    auto* b = static_cast<_COSAPI_DATA_BLOB*>(COSAPI_Inner_Alloc(sizeof(_COSAPI_DATA_BLOB)));
    if (b == nullptr) return COSRet::HOST_MEMORY;
    b->data = nullptr;
    b->length = 0;
    *blob = b;
    return COSRet::OK;
}

uint32_t COSAPI_DataBlob_Set(_COSAPI_DATA_BLOB* blob, const unsigned char* data, uint64_t length) {
    // Length 0 is rejected, so a blob that holds data always has a nonzero length.
    if (blob == nullptr || data == nullptr || length == 0) return COSRet::ARGUMENTBAD;
    // Copy first: a failed allocation leaves the blob as it was, and data may
    // point into the blob's own bytes.
    auto* copy = static_cast<unsigned char*>(COSAPI_Inner_Alloc(static_cast<size_t>(length)));
    if (copy == nullptr) return COSRet::HOST_MEMORY;
    std::memcpy(copy, data, static_cast<size_t>(length));
    COSAPI_DataBlob_Clear(blob);
    blob->data = copy;
    blob->length = length;
    return COSRet::OK;
}

uint32_t COSAPI_DataBlob_Clear(_COSAPI_DATA_BLOB* blob) {
    if (blob == nullptr) return COSRet::ARGUMENTBAD;
    // Blobs carry secure-connection data and templates.
    if (blob->data != nullptr) CommUtil_WipeSecret(blob->data, static_cast<size_t>(blob->length));
    std::free(blob->data);
    blob->data = nullptr;
    blob->length = 0;
    return COSRet::OK;
}

uint32_t COSAPI_DataBlob_Free(_COSAPI_DATA_BLOB** blob) {
    if (blob == nullptr || *blob == nullptr) return COSRet::ARGUMENTBAD;
    // Clear runs first so the bytes are wiped before the blob goes; the caller's pointer ends
    // null, so a second Free returns ARGUMENTBAD.
    COSAPI_DataBlob_Clear(*blob);
    std::free(*blob);
    *blob = nullptr;
    return COSRet::OK;
}
