/*
 * Instantiates the template store bodies once, for the HID key sender.
 */
#include "COSAPI/fingerprint/TLNBAPI_HIDMOCFPModule.h"

#include "COSAPI/fingerprint/TLNBAPI_Module_impl.h"

template class TLNBAPI_Module<BaseAPIEx_HIDKey, ProtocalParam_HIDKey>;
