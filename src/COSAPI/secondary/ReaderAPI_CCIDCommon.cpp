/*
 * Warm and cold resets both go through reset, which checks the output arguments, builds a device
 * I/O context from the caller's context and issues one transport request. The other reader
 * operations answer NOT_SUPPORTED without any I/O, and the slot is ignored throughout.
 */
#include "COSAPI/secondary/ReaderAPI_CCIDCommon.h"

#include "COSAPI/COSCommon.h"

ReaderAPI_CCIDCommon::ReaderAPI_CCIDCommon(BaseAPIEx_CCIDKey* sender) : FamilyAPI(sender) {}

ReaderAPI_CCIDCommon::~ReaderAPI_CCIDCommon() = default;

uint32_t ReaderAPI_CCIDCommon::powerOn(void*, void*, uint64_t, unsigned char*, uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::powerOff(void*, void*, uint64_t) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::sendAPDU(void*, void*, uint64_t, const unsigned char*, uint64_t, unsigned char*,
                                        uint64_t*) {
    return COSRet::NOT_SUPPORTED;
}

uint32_t ReaderAPI_CCIDCommon::warmReset(void* device, void* context, uint64_t, unsigned char* answer,
                                         uint64_t* length) {
    return reset(device, context, kWarmResetRequest, answer, length);
}

uint32_t ReaderAPI_CCIDCommon::coldReset(void* device, void* context, uint64_t, unsigned char* answer,
                                         uint64_t* length) {
    return reset(device, context, kColdResetRequest, answer, length);
}

uint32_t ReaderAPI_CCIDCommon::reset(void* device, void* context, uint32_t request, unsigned char* answer,
                                     uint64_t* length) {
    const uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // A zero length with a null answer is accepted, so the request still goes out with no room for
    // the answer.
    if (length == nullptr || (answer == nullptr && *length != 0)) return COSRet::ARGUMENTBAD;
    _deviceContext dc;
    // dc is filled from the caller's context (or null) first; the request code is set after it, so
    // the transport sees this request and not any earlier one.
    BaseAPIEx::init_devctx(static_cast<const _cosDeviceContext*>(context), &dc);
    dc.requestCode = request;
    // No send data (null, 0) goes with the request. The transport's return code is converted into
    // a COS code, whether or not an answer arrived.
    return COSCommon_DeviceIoRetConvert(DeviceIo_SendCmd_Ex(device, &dc, nullptr, 0, answer, length));
}
