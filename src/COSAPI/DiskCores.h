// Cores of the disk families that only pick their sender and their objects;
// the registry's rows (COSFactory.cpp) give their further arguments.
#pragma once

#include "COSAPI/RowCore.h"
#include "COSAPI/commands/BaseAPIEx_CommMassEx.h"
#include "COSAPI/commands/BaseAPIEx_DiskQX206.h"
#include "COSAPI/commands/BaseAPIEx_SimpleDisk.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/device/DevAPI_FPDiskBase.h"
#include "COSAPI/device/DevAPI_FPDiskLoader.h"
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"
#include "COSAPI/device/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/device/DevAPI_OstrelDisk.h"
#include "COSAPI/device/DevAPI_ReriVuda.h"
#include "COSAPI/device/DevAPI_TulmDisk.h"
#include "COSAPI/fingerprint/FPAPI_CommMassExOstrel.h"
#include "COSAPI/fingerprint/FPAPI_DiskQX206Ostrel.h"
#include "COSAPI/fingerprint/FPAPI_FPDiskMVRQ.h"
#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"
#include "COSAPI/secondary/AuthAPI_ChallengePIN.h"
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"
#include "COSAPI/secondary/DiskAPI_FPDiskBase.h"
#include "COSAPI/secondary/DiskAPI_OstrelDisk.h"
#include "COSAPI/secondary/DiskAPI_SecureDisk.h"
#include "COSAPI/secondary/DiskAPI_TulmDisk.h"
#include "COSAPI/secondary/TaxAPI_TaxDisk.h"

// Fingerprint disks: the four objects of a connection all encrypted with the
// sender's key block, or all plain (the row's flag).
template <class FP, class Auth, class Dev, class Disk>
using FPDiskCore =
    RowCore<CoreParams<CoreArg::Encrypted>, SenderOf<BaseAPIEx_TulmQX>, FPSlot<FP, CoreArg::Encrypted>,
            AuthSlot<Auth, CoreArg::Encrypted>, DevSlot<Dev, CoreArg::Encrypted>, DiskSlot<Disk, CoreArg::Encrypted>>;
using FPDiskAlcorCore = FPDiskCore<FPAPI_FPDiskBase, AuthAPI_FPDiskBase, DevAPI_FPDiskBase, DiskAPI_FPDiskBase>;
using FPDiskType1Core = FPDiskCore<FPAPI_FPDiskType1, AuthAPI_FPDiskType1, DevAPI_FPDiskType1, DiskAPI_FPDiskType1>;
using FPDiskType2Core = FPDiskCore<FPAPI_FPDiskType2, AuthAPI_FPDiskType2, DevAPI_FPDiskType2, DiskAPI_FPDiskType2>;
using FPDiskType3Core = FPDiskCore<FPAPI_FPDiskType3, AuthAPI_FPDiskType3, DevAPI_FPDiskType3, DiskAPI_FPDiskType3>;

// MVRQ fingerprint disk: the host chooses the slot of a new finger.
using FPDiskMVRQCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_TulmQX>, FPSlot<FPAPI_FPDiskMVRQ>,
                               AuthSlot<AuthAPI_FPDiskMVRQ>, DevSlot<DevAPI_FPDiskMVRQ>, DiskSlot<DiskAPI_FPDiskMVRQ>>;

// Fingerprint disk running its test firmware: the management object alone.
using FPDiskTestCOSCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_TulmQX>, DevSlot<DevAPI_FPDiskTestCOS>>;

// Fingerprint disk running its loader: the management object alone.
using FPDiskLoaderCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_SimpleDisk>, DevSlot<DevAPI_FPDiskLoader>>;

// Tax disk: the MVRQ fingerprint disk's four objects and the tax object on one sender.
using TaxDiskCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_TulmQX>, FPSlot<FPAPI_FPDiskMVRQ>, AuthSlot<AuthAPI_FPDiskMVRQ>,
            DevSlot<DevAPI_FPDiskMVRQ>, DiskSlot<DiskAPI_FPDiskMVRQ>, TaxSlot<TaxAPI_TaxDisk>>;

// Tulm secure disks (13, 14, 15).
using TulmDiskCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_Tulm>, FPSlot<FPAPI_TulmDisk>, AuthSlot<AuthAPI_TulmDisk>,
                             DevSlot<DevAPI_TulmDisk>, DiskSlot<DiskAPI_TulmDisk>>;

// Secure disks on the ReriVuda sectors: 19 and 50, and 175 with its PIN object.
using ReriVudaCore =
    RowCore<CoreParams<>, SenderOf<BaseAPIEx_ReriVuda>, DevSlot<DevAPI_ReriVuda>, DiskSlot<DiskAPI_ReriVuda>>;
using Safe2DiskCore = RowCore<CoreParams<>, SenderOf<BaseAPIEx_ReriVuda>, AuthSlot<AuthAPI_Safe2Disk>,
                              DevSlot<DevAPI_ReriVuda>, DiskSlot<DiskAPI_Safe2Disk>>;

// Match-on-chip disks of the extended Ostrel command set: the mass-storage
// CDB sender (250) and the magic-header sender (251).
template <class Sender, class FP, class Auth, class Dev, class Disk>
using OstrelDiskCore =
    RowCore<CoreParams<>, SenderOf<Sender>, FPSlot<FP>, AuthSlot<Auth>, DevSlot<Dev>, DiskSlot<Disk>>;
using CommMassExMOCCore = OstrelDiskCore<BaseAPIEx_CommMassEx, FPAPI_CommMassExOstrel, AuthAPI_CommMassExOstrel,
                                         DevAPI_CommMassExOstrel, DiskAPI_CommMassExOstrel>;
using DiskQX206MOCCore = OstrelDiskCore<BaseAPIEx_DiskQX206, FPAPI_DiskQX206Ostrel, AuthAPI_DiskQX206Ostrel,
                                        DevAPI_DiskQX206Ostrel, DiskAPI_DiskQX206Ostrel>;
