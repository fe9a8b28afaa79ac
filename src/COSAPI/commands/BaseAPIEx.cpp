#include "COSAPI/commands/BaseAPIEx.h"

#include <cstring>

#include "COSAPI/COSCommon.h"

BaseAPIEx::BaseAPIEx() = default;

BaseAPIEx::~BaseAPIEx() = default;

uint32_t BaseAPIEx::initCommunicateMutex(const char*, size_t) {
    return COSRet::OK;
}

uint32_t BaseAPIEx::init_devctx(const _cosDeviceContext* src, _deviceContext* dst) {
    if (dst == nullptr) return COSRet::ARGUMENTBAD;
    if (src == nullptr) memset(dst, 0, sizeof(*dst));
    else *dst = *src;
    return COSRet::OK;
}

uint32_t BaseAPIEx::init_cosctx(const _cosDeviceContext* src, _cosDeviceContext* dst) {
    if (dst == nullptr) return COSRet::ARGUMENTBAD;
    if (src == nullptr) memset(dst, 0, sizeof(*dst));
    else *dst = *src;
    return COSRet::OK;
}
