/*
 * The constructor only stores the pointers it is given; teardown deletes them in two steps.
 * releaseFamilyObjects frees the twelve family objects, nulling each, and the destructor calls it
 * again before freeing the device-management object and then the sender, so a teardown already
 * begun by an explicit releaseFamilyObjects call frees nothing twice.
 */
#include "COSAPI/COSInstance.h"

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/TLNBAPI.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "COSAPI/secondary/EWalletAPI.h"
#include "COSAPI/secondary/KVRWAPI.h"
#include "COSAPI/secondary/PrinterAPI.h"
#include "COSAPI/secondary/ReaderAPI.h"
#include "COSAPI/secondary/TaxAPI.h"
#include "COSAPI/skf/SKFAPI.h"

namespace {

// Nulling after delete makes a second call on the same member a no-op, since deleting a null
// pointer does nothing.
template <class T>
void Release(T*& p) {
    delete p;
    p = nullptr;
}

}  // namespace

COSInstance::COSInstance(BaseAPIEx* baseAPI, DevAPI* devAPI, EWalletAPI* eWalletAPI, FPAPI* fpAPI, AuthAPI* authAPI,
                         SKFAPI* skfAPI, DiskAPI* diskAPI, TestAPI* testAPI, ReaderAPI* readerAPI, KVRWAPI* kvrwAPI,
                         TaxAPI* taxAPI, PrinterAPI* printerAPI, TLNBAPI* tlnbAPI, SPIAPI* spiAPI)
    : m_pBaseAPI(baseAPI), m_pEWalletAPI(eWalletAPI), m_pFPAPI(fpAPI), m_pAuthAPI(authAPI), m_pDevAPI(devAPI),
      m_pSKFAPI(skfAPI), m_pDiskAPI(diskAPI), m_pTestAPI(testAPI), m_pReaderAPI(readerAPI), m_pKVRWAPI(kvrwAPI),
      m_pTaxAPI(taxAPI), m_pPrinterAPI(printerAPI), m_pTLNBAPI(tlnbAPI), m_pSPIAPI(spiAPI) {}

void COSInstance::releaseFamilyObjects() {
    Release(m_pEWalletAPI);
    Release(m_pFPAPI);
    Release(m_pAuthAPI);
    Release(m_pSKFAPI);
    Release(m_pDiskAPI);
    Release(m_pTestAPI);
    Release(m_pReaderAPI);
    Release(m_pKVRWAPI);
    Release(m_pTaxAPI);
    Release(m_pPrinterAPI);
    Release(m_pTLNBAPI);
    Release(m_pSPIAPI);
}

COSInstance::~COSInstance() {
    releaseFamilyObjects();
    // The device-management object owns the feature record that the sender
    // and the fingerprint objects read: it goes after them, the sender last.
    Release(m_pDevAPI);
    // Last, because the objects deleted before it were built over this sender.
    Release(m_pBaseAPI);
}
