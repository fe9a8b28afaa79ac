// Base of the Cores: one Core per device kind knows the sender its device
// needs and the API objects its device offers. The registry creates a Core
// for one connection, asks it for the sender and each API object, and deletes
// it; the objects go to the connection's COSInstance.
#pragma once

#include <cstdint>

#include "COSAPI/COSAPIFamilies.h"
#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSAPI_Types.h"
#include "COSAPI/COSCommon.h"

class CommonCore {
public:
    explicit CommonCore(_COSAPI_COSTYPE cosType);
    // Never frees the sender it built: the COSInstance takes it over.
    virtual ~CommonCore();

    CommonCore(const CommonCore&) = delete;
    CommonCore& operator=(const CommonCore&) = delete;

    // Builds a new sender of the Core's kind.
    virtual uint32_t getUserBaseAPI(BaseAPIEx** out) = 0;

    // One getter per API family, in slot order. The base hands out null.
    virtual uint32_t getEWalletAPI(EWalletAPI** out);
    virtual uint32_t getFPAPI(FPAPI** out);
    virtual uint32_t getAuthAPI(AuthAPI** out);
    virtual uint32_t getDevAPI(DevAPI** out);
    virtual uint32_t getSKFAPI(SKFAPI** out);
    virtual uint32_t getDiskAPI(DiskAPI** out);
    virtual uint32_t getTestAPI(TestAPI** out);
    virtual uint32_t getReaderAPI(ReaderAPI** out);
    virtual uint32_t getKVRWAPI(KVRWAPI** out);
    virtual uint32_t getTaxAPI(TaxAPI** out);
    virtual uint32_t getPrinterAPI(PrinterAPI** out);
    virtual uint32_t getTLNBAPI(TLNBAPI** out);
    virtual uint32_t getSPIAPI(SPIAPI** out);

    // The connection's one sender, built on first use and cached.
    uint32_t getBaseAPI(BaseAPIEx** out);

    // Body of every getter a Core does not override.
    template <class T>
    static uint32_t getNullAPI(T** out) {
        if (out == nullptr) return COSRet::ARGUMENTBAD;
        *out = nullptr;
        return COSRet::OK;
    }

    _COSAPI_COSTYPE cosType() const { return m_cosType; }

protected:
    // Creates a sender; HOST_MEMORY when it cannot be allocated.
    template <class Sender, class... Args>
    static uint32_t newSender(BaseAPIEx** out, Args&&... args) {
        if (out == nullptr) return COSRet::ARGUMENTBAD;
        Sender* sender = COSAPI_New<Sender>(static_cast<Args&&>(args)...);
        if (sender == nullptr) return COSRet::HOST_MEMORY;
        *out = sender;
        return COSRet::OK;
    }

    // The getter pattern: the shared sender (its failure deletes what *out
    // held), then a new API object over it; HOST_MEMORY when the object
    // cannot be allocated. Sender is the kind this Core's getUserBaseAPI
    // builds.
    template <class Api, class Sender, class Impl, class... Args>
    uint32_t newAPI(Api** out, Args&&... args) {
        if (out == nullptr) return COSRet::ARGUMENTBAD;
        BaseAPIEx* base = nullptr;
        uint32_t ret = getBaseAPI(&base);
        if (ret != COSRet::OK) {
            delete *out;
            *out = nullptr;
            return ret;
        }
        Impl* obj = COSAPI_New<Impl>(static_cast<Sender*>(base), static_cast<Args&&>(args)...);
        if (obj == nullptr) return COSRet::HOST_MEMORY;
        *out = obj;
        return COSRet::OK;
    }

    BaseAPIEx* m_pBaseAPI;
    _COSAPI_COSTYPE m_cosType;
};
