// The objects of one connection: the sender and one pointer per API family,
// null where the device kind has none. It owns all of them; the API objects
// hold the sender without owning it.
#pragma once

#include "COSAPI/COSAPIFamilies.h"

class COSInstance {
public:
    // The device-management object comes second here, fifth among the members.
    COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
                SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, KVRWAPI* kvrwAPI,
                TaxAPI* taxAPI, PrinterAPI* printerAPI, TLNBAPI* tlnbAPI, SPIAPI* spiAPI);
    // Deletes the API objects (so the threaded ones join their workers) and
    // the sender last.
    ~COSInstance();

    COSInstance(const COSInstance&) = delete;
    COSInstance& operator=(const COSInstance&) = delete;

    // Deletes every API object except the device-management one, whose
    // uninitdevice closes the device afterwards. Workers of the threaded
    // families end here, before the device they talk to is closed.
    void releaseFamilyObjects();

    BaseAPIEx* m_pBaseAPI;
    EWalletAPI* m_pEWalletAPI;
    FPAPI* m_pFPAPI;
    AuthAPI* m_pAuthAPI;
    DevAPI* m_pDevAPI;
    SKFAPI* m_pSKFAPI;
    DiskAPI* m_pDiskAPI;
    TestAPI* m_pTestAPI;
    ReaderAPI* m_pReaderAPI;
    KVRWAPI* m_pKVRWAPI;
    TaxAPI* m_pTaxAPI;
    PrinterAPI* m_pPrinterAPI;
    TLNBAPI* m_pTLNBAPI;
    SPIAPI* m_pSPIAPI;
};
