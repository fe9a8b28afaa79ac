// Fingerprint object of the MVRQ disk (COS types 17, 59): the Tulm disk's
// operations under the sender's key block, except that the host chooses the
// slot of a new finger. enrollFP sends the slot with the enrol command and
// keeps it; getEnrollFPState reports it when the disk is done. No snapshot.
#pragma once

#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"

class FPAPI_FPDiskMVRQ : public FPAPI_TulmDisk {
public:
    explicit FPAPI_FPDiskMVRQ(BaseAPIEx_TulmQX* sender);
    ~FPAPI_FPDiskMVRQ() override;

    // The message's record must be an index record of a slot up to 255.
    uint32_t enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) override;
    // At the disk's 0 the caller's record (when given) becomes an index
    // record of the slot of the last enrollFP.
    uint32_t getEnrollFPState(void* hDev, void* ctx, const _COSAPI_GetFPStatusParam* param,
                              _COSAPI_FPRecord* record) override;

private:
    uint64_t m_enrollIndex = 0;
};
