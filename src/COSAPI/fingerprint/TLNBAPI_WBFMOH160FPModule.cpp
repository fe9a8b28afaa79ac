/*
 * Instantiates the TLNB module bodies once for the USB packet sender and its parameter type.
 */
#include "COSAPI/fingerprint/TLNBAPI_WBFMOH160FPModule.h"

#include "COSAPI/fingerprint/TLNBAPI_Module_impl.h"

template class TLNBAPI_Module<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
