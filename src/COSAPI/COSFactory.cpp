/*
 * Maps COS types to the Core class that builds them and to the device type that owns them, all
 * from constant tables in an anonymous namespace. getCommonCore finds a COS type's row in
 * kCoreRows and calls the row's maker. getCOSInstance takes that Core, pulls out each API object
 * through its getters, then deletes the Core and hands the API objects to a new COSInstance.
 * devTypeFromCOSType and cosTypesFromDevType search kDevTypeLists in opposite directions, and the
 * first also checks kUnlistedCOSTypes. Nothing here is written after start-up, so the tables are
 * only read, and no call depends on another having run first.
 */
#include "COSAPI/COSFactory.h"

#include <initializer_list>
#include <new>

#include "COSAPI/CCIDCores.h"
#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/HIDCores.h"
#include "COSAPI/OneTransferCores.h"
#include "COSAPI/SKFCores.h"
#include "COSAPI/SerialCores.h"
#include "COSAPI/WBFCores.h"

namespace {

// Signature shared by every Make instantiation, so rows with different Core classes and
// constructor arguments fit one array. Each row gets only its own COS type at call time.
typedef CommonCore* (*CoreMaker)(_COSAPI_COSTYPE cosType);

// Builds the Core with the COS type and the row's further arguments (null
// when it cannot be built).
template <class Core, auto... Args>
CommonCore* Make(_COSAPI_COSTYPE cosType) {
    // For {22, "FPDiskType1Core", Make<FPDiskType1Core, true>} a call with 22 becomes
    // COSAPI_New<FPDiskType1Core>(22, true). A row without extra arguments passes only the COS
    // type.
    return COSAPI_New<Core>(cosType, Args...);
}

// COS type -> Core. A row's maker carries the Core's further constructor
// arguments: {172, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>}.
// COS types without a row have no Core.
struct CoreRow {
    // Key searched by FindCore.
    _COSAPI_COSTYPE cosType;
    // Class name returned by coreName. It is a string literal, so it lives for the whole program
    // and the caller must not free it. Several rows share a name; for example 13, 14 and 15 all
    // give "TulmDiskCore".
    const char* name;
    // Called once per getCommonCore call, and each call returns a new Core.
    CoreMaker make;
};

// The rows are in ascending COS type, but FindCore scans linearly and returns the first match, so
// the order only matters if a COS type were listed twice. Gaps such as 2, 3 or 8 have no row, so
// getCommonCore and coreName reject them.
const CoreRow kCoreRows[] = {
    {0, "HIDEWalletCore", Make<HIDEWalletCore>},
    {1, "HIDEWalletCore", Make<HIDEWalletCore>},
    {7, "FenorHomeCore", Make<FenorHomeCore>},
    {9, "SKFCore", Make<SKFCore, 0>},
    {13, "TulmDiskCore", Make<TulmDiskCore>},
    {14, "TulmDiskCore", Make<TulmDiskCore>},
    {15, "TulmDiskCore", Make<TulmDiskCore>},
    {16, "FPModuleCore", Make<FPModuleCore>},
    {17, "FPDiskMVRQCore", Make<FPDiskMVRQCore>},
    {19, "ReriVudaCore", Make<ReriVudaCore>},
    {20, "SerialMOCFPModuleCore", Make<SerialMOCFPModuleCore>},
    {21, "HIDMultiCardCore", Make<HIDMultiCardCore>},
    {22, "FPDiskType1Core", Make<FPDiskType1Core, true>},
    {23, "FPDiskLoaderCore", Make<FPDiskLoaderCore>},
    {24, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {25, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 0>},
    {26, "FPDiskTestCOSCore", Make<FPDiskTestCOSCore>},
    {27, "CCIDCommonCore", Make<CCIDCommonCore>},
    {29, "FPDiskType2Core", Make<FPDiskType2Core, true>},
    {30, "FPDiskType3Core", Make<FPDiskType3Core, true>},
    {31, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {32, "SerialFPLoaderCore", Make<SerialFPLoaderCore>},
    {33, "MassFenorH508Core", Make<MassFenorH508Core>},
    {34, "SerialJ862LoaderCore", Make<SerialJ862LoaderCore>},
    {35, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {36, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {37, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {38, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {39, "CCoreTFCore", Make<CCoreTFCore>},
    {40, "FenorHomeUKeyCore", Make<FenorHomeUKeyCore>},
    {41, "HIDKeyboardCore", Make<HIDKeyboardCore>},
    {42, "BluetoothKeyboardCore", Make<BluetoothKeyboardCore>},
    {43, "CCoreTFCore", Make<CCoreTFCore>},
    {44, "CCoreBlockDiskCore", Make<CCoreBlockDiskCore>},
    {45, "HIDFPModulePureCore", Make<HIDFPModulePureCore>},
    {46, "MassFenorH508PureCore", Make<MassFenorH508PureCore>},
    {47, "SerialFPModulePureCore", Make<SerialFPModulePureCore>},
    {48, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {50, "ReriVudaCore", Make<ReriVudaCore>},
    {51, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {52, "SerialMOHFPModuleCore", Make<SerialMOHFPModuleCore, 0>},
    {53, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {54, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {55, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {56, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {58, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {59, "TaxDiskCore", Make<TaxDiskCore>},
    {60, "CCIDFPLoaderCore", Make<CCIDFPLoaderCore>},
    {61, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {62, "WBFMOSFPModulePureCore", Make<WBFMOSFPModulePureCore>},
    {63, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {64, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {65, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {66, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {67, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {68, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {69, "BluetoothPrinterCore", Make<BluetoothPrinterCore>},
    {70, "HIDLegacyKeyCore", Make<HIDLegacyKeyCore>},
    {71, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {72, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {74, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {75, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {76, "WBFMOSFPModulePureCore", Make<WBFMOSFPModulePureCore>},
    {77, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {78, "WBFMOSFPModulePureCore", Make<WBFMOSFPModulePureCore>},
    {79, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {80, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {81, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {82, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {83, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {84, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {85, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {86, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {87, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {88, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {89, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {90, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {91, "SerialMOSFPModuleCore", Make<SerialMOSFPModuleCore>},
    {92, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {93, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {94, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {95, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {96, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {97, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {98, "WBFMOSFPModulePureCore", Make<WBFMOSFPModulePureCore>},
    {99, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {100, "WBFMOSFPModulePureCore", Make<WBFMOSFPModulePureCore>},
    {101, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {102, "SerialBIOSFPModuleCore", Make<SerialBIOSFPModuleCore>},
    {103, "WBFFPLoaderCore", Make<WBFFPLoaderCore>},
    {104, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {105, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {106, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 0>},
    {107, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {108, "WBFMOHFPModulePureCore", Make<WBFMOHFPModulePureCore>},
    {109, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 0>},
    {110, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 0>},
    {111, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {112, "HIDMOCFPModuleCore", Make<HIDMOCFPModuleCore>},
    {113, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {114, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 0>},
    {115, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 0>},
    {116, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {117, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {118, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {119, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {120, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {121, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {122, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {123, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {124, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {125, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {126, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {127, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {128, "WBFMOCFPModulePureCore", Make<WBFMOCFPModulePureCore>},
    {129, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {130, "WBFMOHFPModulePureCore", Make<WBFMOHFPModulePureCore>},
    {131, "HIDFPModulePureCore", Make<HIDFPModulePureCore>},
    {132, "WBFTLNBMOCFPModuleCore", Make<WBFTLNBMOCFPModuleCore>},
    {133, "WBFTLNBMOH160FPModuleCore", Make<WBFTLNBMOH160FPModuleCore>},
    {134, "WBFTLNBMOH160FPModulePureCore", Make<WBFTLNBMOH160FPModulePureCore>},
    {135, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {136, "HIDTLNBMOCFPModuleCore", Make<HIDTLNBMOCFPModuleCore>},
    {137, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {138, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {139, "WBFMOHFPModulePureCore", Make<WBFMOHFPModulePureCore>},
    {140, "SKFMOSKeyCore", Make<SKFMOSKeyCore>},
    {141, "USBMockSPICore", Make<USBMockSPICore>},
    {142, "SerialSimpleFPModuleCore", Make<SerialSimpleFPModuleCore>},
    {144, "SerialMOH80FPModuleCore", Make<SerialMOH80FPModuleCore, 0>},
    {145, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {148, "WBFMOCFPModulePureCore", Make<WBFMOCFPModulePureCore>},
    {149, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {150, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {151, "WBFMOCFPModulePureCore", Make<WBFMOCFPModulePureCore>},
    {159, "SerialLockFPModuleCore", Make<SerialLockFPModuleCore>},
    {160, "USBEgisBootLoaderCore", Make<USBEgisBootLoaderCore>},
    {161, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {162, "WBFMOSFPModuleCore", Make<WBFMOSFPModuleCore>},
    {163, "EWalletLoaderCore", Make<EWalletLoaderCore>},
    {164, "WBFMOHFPModulePureCore", Make<WBFMOHFPModulePureCore>},
    {165, "WBFTLNBMOCFPModuleCore", Make<WBFTLNBMOCFPModuleCore>},
    {166, "WBFMOHFPModuleCore", Make<WBFMOHFPModuleCore, 1>},
    {169, "SKFUKeyCore", Make<SKFUKeyCore>},
    {170, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {171, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {172, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {175, "Safe2DiskCore", Make<Safe2DiskCore>},
    {176, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {177, "FPDiskAlcorCore", Make<FPDiskAlcorCore, false>},
    {178, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 0, 1>},
    {182, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 0>},
    {183, "HIDLockFPModuleCore", Make<HIDLockFPModuleCore>},
    {184, "HIDLockFPLoaderCore", Make<HIDLockFPLoaderCore>},
    {185, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {186, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 32>},
    {187, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 32>},
    {188, "Dravel4202Core", Make<Dravel4202Core>},
    {189, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {190, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {191, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {192, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {193, "SKFUartUKeyCore", Make<SKFUartUKeyCore>},
    {194, "WBFMOCDataFPModuleCore", Make<WBFMOCDataFPModuleCore, 10, 0, 0, false>},
    {195, "SKFSerialCore", Make<SKFSerialCore>},
    {196, "SKFUKeyCore", Make<SKFUKeyCore>},
    {197, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 10>},
    {198, "WBFMOCDataFPModuleCore", Make<WBFMOCDataFPModuleCore, 10, 0, 0, false>},
    {199, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 10>},
    {200, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {201, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {202, "WBFMOCDataFPModuleCore", Make<WBFMOCDataFPModuleCore, 10, 0, 0, false>},
    {203, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {204, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {205, "WBFMOCSecureFPModuleCore", Make<WBFMOCSecureFPModuleCore, 10, 0>},
    {206, "WBFMOCSecureFPModuleCore", Make<WBFMOCSecureFPModuleCore, 10, 0>},
    {207, "USBDownloadToolCore", Make<USBDownloadToolCore>},
    {208, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {209, "WBFMOCDataAdvFPModuleCore", Make<WBFMOCDataAdvFPModuleCore, 10>},
    {210, "SKFSPIKeyCore", Make<SKFSPIKeyCore, 200>},
    {211, "SerialMOCDataAdvFPModuleCore", Make<SerialMOCDataAdvFPModuleCore>},
    {212, "SerialLock2FPModuleCore", Make<SerialLock2FPModuleCore>},
    {213, "SerialFPLock2LoaderCore", Make<SerialFPLock2LoaderCore>},
    {214, "SerialMOCAdvFPModuleCore", Make<SerialMOCAdvFPModuleCore, false>},
    {215, "WBFMOCAdvFPModuleCore", Make<WBFMOCAdvFPModuleCore>},
    {216, "SerialMOCAdvFPModuleCore", Make<SerialMOCAdvFPModuleCore, true>},
    {217, "SKFAdvUKeyCore", Make<SKFAdvUKeyCore>},
    {218, "SKFAdvUartUKeyCore", Make<SKFAdvUartUKeyCore>},
    {219, "SKFAdvSerialCore", Make<SKFAdvSerialCore>},
    {220, "SKFAdvUKeyCore", Make<SKFAdvUKeyCore>},
    {221, "USBHarvikCore", Make<USBHarvikCore>},
    {222, "USBLockModuleCore", Make<USBLockModuleCore>},
    {223, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {224, "HIDFidoCore", Make<HIDFidoCore>},
    {225, "WBFMOCDataFPModuleCore", Make<WBFMOCDataFPModuleCore, 10, 0, 1, false>},
    {226, "WBFMOCSecureFPModuleCore", Make<WBFMOCSecureFPModuleCore, 10, 0>},
    {227, "SerialFP2LoaderCore", Make<SerialFP2LoaderCore>},
    {229, "MassCommonCore", Make<MassCommonCore>},
    {230, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore>},
    {231, "HIDLockCommonLoaderCore", Make<HIDLockCommonLoaderCore>},
    {232, "WBFMOCDataFPModuleCore", Make<WBFMOCDataFPModuleCore, 10, 0, 0, true>},
    {233, "Serial4201LoaderCore", Make<Serial4201LoaderCore>},
    {234, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {235, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {236, "WBFMOH96FPModuleCore", Make<WBFMOH96FPModuleCore, 10>},
    {237, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {238, "WBFMOH96FPModulePureCore", Make<WBFMOH96FPModulePureCore, 10>},
    {239, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {241, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {243, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {244, "WBFMOH160FPModuleCore", Make<WBFMOH160FPModuleCore>},
    {245, "WBFMOCFPModuleCore", Make<WBFMOCFPModuleCore, 10, 0>},
    {246, "WBFMOH160FPModulePureCore", Make<WBFMOH160FPModulePureCore>},
    {247, "WBFFPLoader2Core", Make<WBFFPLoader2Core, 1>},
    {248, "DiskQX206Core", Make<DiskQX206Core>},
    {249, "SKFCommMassExCore", Make<SKFCommMassExCore>},
    {250, "CommMassExMOCCore", Make<CommMassExMOCCore>},
    {251, "DiskQX206MOCCore", Make<DiskQX206MOCCore>},
    {252, "WBFTLNBQX212MOCFPModuleCore", Make<WBFTLNBQX212MOCFPModuleCore>},
};

// Device type -> COS types, in list order.
struct DevTypeList {
    // Key searched by FindList.
    _DEV_DEVTYPE devType;
    // Number of used slots in cosTypes, from 1 up to kMaxCOSTypesPerDevType. The searches never
    // read past it.
    uint32_t count;
    // Fixed capacity. Slots past count are zero from aggregate initialisation, and because every
    // loop stops at count, those zeros never match COS type 0, which belongs only to device type
    // 5.
    _COSAPI_COSTYPE cosTypes[COSFactory::kMaxCOSTypesPerDevType];
};

// Counts the arguments through an initializer_list, so count and the array cannot disagree.
// QV_DEVTYPE_LIST(11, 7, 40, 41) expands to {11, 3, {7, 40, 41}} with the other 19 slots zero. A
// list longer than 22 has too many initializers for cosTypes and does not compile.
#define QV_DEVTYPE_LIST(devType, ...)                                                                                  \
    {                                                                                                                  \
        devType, static_cast<uint32_t>(std::initializer_list<_COSAPI_COSTYPE>{__VA_ARGS__}.size()), {                  \
            __VA_ARGS__                                                                                                \
        }                                                                                                              \
    }

// List order is the order cosTypesFromDevType reports, for example 36, 45, 37 for device type 35.
// Some listed COS types have no Core row, such as 3 under device type 7. They still map to a
// device type, but getCommonCore answers NOT_SUPPORTED for them. Device type 20 has the longest
// list, at 22 entries, which matches kMaxCOSTypesPerDevType.
const DevTypeList kDevTypeLists[] = {
    QV_DEVTYPE_LIST(5, 0),
    QV_DEVTYPE_LIST(6, 1, 31),
    QV_DEVTYPE_LIST(7, 3),
    QV_DEVTYPE_LIST(8, 4),
    QV_DEVTYPE_LIST(9, 5),
    QV_DEVTYPE_LIST(10, 6),
    QV_DEVTYPE_LIST(11, 7, 40, 41),
    QV_DEVTYPE_LIST(12, 8),
    QV_DEVTYPE_LIST(13, 27),
    QV_DEVTYPE_LIST(14, 10),
    QV_DEVTYPE_LIST(15, 11),
    QV_DEVTYPE_LIST(16, 12),
    QV_DEVTYPE_LIST(17, 13),
    QV_DEVTYPE_LIST(18, 14),
    QV_DEVTYPE_LIST(19, 15),
    QV_DEVTYPE_LIST(20, 20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195, 211, 212, 213, 214, 216, 219,
                    227, 233),
    QV_DEVTYPE_LIST(21, 9, 140),
    QV_DEVTYPE_LIST(22, 16),
    QV_DEVTYPE_LIST(23, 17),
    QV_DEVTYPE_LIST(24, 19),
    QV_DEVTYPE_LIST(26, 21),
    QV_DEVTYPE_LIST(27, 22),
    QV_DEVTYPE_LIST(28, 23),
    QV_DEVTYPE_LIST(29, 24),
    QV_DEVTYPE_LIST(30, 25),
    QV_DEVTYPE_LIST(31, 26),
    QV_DEVTYPE_LIST(32, 29),
    QV_DEVTYPE_LIST(33, 30),
    QV_DEVTYPE_LIST(34, 33, 46),
    QV_DEVTYPE_LIST(35, 36, 45, 37),
    QV_DEVTYPE_LIST(36, 35),
    QV_DEVTYPE_LIST(37, 38),
    QV_DEVTYPE_LIST(38, 39),
    QV_DEVTYPE_LIST(39, 42),
    QV_DEVTYPE_LIST(40, 43),
    QV_DEVTYPE_LIST(41, 44),
    QV_DEVTYPE_LIST(42, 48),
    QV_DEVTYPE_LIST(43, 50),
    QV_DEVTYPE_LIST(44, 51),
    QV_DEVTYPE_LIST(45, 70),
    QV_DEVTYPE_LIST(46, 53),
    QV_DEVTYPE_LIST(47, 54),
    QV_DEVTYPE_LIST(48, 55, 56),
    QV_DEVTYPE_LIST(49, 57, 58),
    QV_DEVTYPE_LIST(50, 59),
    QV_DEVTYPE_LIST(52, 60),
    QV_DEVTYPE_LIST(53, 61),
    QV_DEVTYPE_LIST(54, 63, 62, 208),
    QV_DEVTYPE_LIST(55, 64),
    QV_DEVTYPE_LIST(56, 65),
    QV_DEVTYPE_LIST(57, 66),
    QV_DEVTYPE_LIST(58, 67),
    QV_DEVTYPE_LIST(59, 68),
    QV_DEVTYPE_LIST(60, 69),
    QV_DEVTYPE_LIST(61, 71),
    QV_DEVTYPE_LIST(62, 72),
    QV_DEVTYPE_LIST(63, 73),
    QV_DEVTYPE_LIST(64, 74, 123, 137),
    QV_DEVTYPE_LIST(65, 75),
    QV_DEVTYPE_LIST(66, 77, 84, 161),
    QV_DEVTYPE_LIST(67, 79, 95, 96),
    QV_DEVTYPE_LIST(68, 80, 81),
    QV_DEVTYPE_LIST(69, 82, 83),
    QV_DEVTYPE_LIST(70, 85, 86, 107),
    QV_DEVTYPE_LIST(71, 87, 88, 97),
    QV_DEVTYPE_LIST(72, 89, 90),
    QV_DEVTYPE_LIST(73, 92, 93, 94),
    QV_DEVTYPE_LIST(74, 99, 98),
    QV_DEVTYPE_LIST(75, 101, 100),
    QV_DEVTYPE_LIST(76, 103),
    QV_DEVTYPE_LIST(77, 104, 105, 108),
    QV_DEVTYPE_LIST(78, 106),
    QV_DEVTYPE_LIST(79, 109, 110),
    QV_DEVTYPE_LIST(80, 111),
    QV_DEVTYPE_LIST(81, 112, 131),
    QV_DEVTYPE_LIST(82, 113, 114, 115),
    QV_DEVTYPE_LIST(83, 116),
    QV_DEVTYPE_LIST(84, 117, 118, 119),
    QV_DEVTYPE_LIST(85, 120, 121, 122),
    QV_DEVTYPE_LIST(86, 124, 125, 126),
    QV_DEVTYPE_LIST(87, 127, 128, 162),
    QV_DEVTYPE_LIST(88, 129, 130),
    QV_DEVTYPE_LIST(89, 132, 133, 134),
    QV_DEVTYPE_LIST(90, 135),
    QV_DEVTYPE_LIST(91, 136, 224),
    QV_DEVTYPE_LIST(92, 138, 139),
    QV_DEVTYPE_LIST(93, 141),
    QV_DEVTYPE_LIST(94, 143, 158),
    QV_DEVTYPE_LIST(95, 160),
    QV_DEVTYPE_LIST(96, 145),
    QV_DEVTYPE_LIST(97, 146, 147),
    QV_DEVTYPE_LIST(98, 149, 148),
    QV_DEVTYPE_LIST(99, 150, 151),
    QV_DEVTYPE_LIST(100, 152, 153),
    QV_DEVTYPE_LIST(101, 154, 155, 167, 168),
    QV_DEVTYPE_LIST(103, 163),
    QV_DEVTYPE_LIST(104, 164, 165, 166),
    QV_DEVTYPE_LIST(105, 169, 170, 171, 176, 217),
    QV_DEVTYPE_LIST(106, 172, 173, 174, 185, 194, 209, 225, 226, 232),
    QV_DEVTYPE_LIST(107, 175),
    QV_DEVTYPE_LIST(108, 177),
    QV_DEVTYPE_LIST(109, 178, 179, 180),
    QV_DEVTYPE_LIST(110, 181, 182),
    QV_DEVTYPE_LIST(111, 183),
    QV_DEVTYPE_LIST(112, 184),
    QV_DEVTYPE_LIST(113, 186, 187, 189, 196, 220, 223),
    QV_DEVTYPE_LIST(114, 188),
    QV_DEVTYPE_LIST(115, 190, 191, 192, 193, 215, 218),
    QV_DEVTYPE_LIST(116, 198, 197, 199, 200, 205),
    QV_DEVTYPE_LIST(117, 202, 201, 203, 204, 206),
    QV_DEVTYPE_LIST(118, 207),
    QV_DEVTYPE_LIST(119, 210),
    QV_DEVTYPE_LIST(120, 221),
    QV_DEVTYPE_LIST(121, 222),
    QV_DEVTYPE_LIST(123, 229),
    QV_DEVTYPE_LIST(124, 230),
    QV_DEVTYPE_LIST(125, 231),
    QV_DEVTYPE_LIST(126, 236, 237, 238),
    QV_DEVTYPE_LIST(127, 240, 241, 242),
    QV_DEVTYPE_LIST(128, 244, 245, 246),
    QV_DEVTYPE_LIST(129, 248),
    QV_DEVTYPE_LIST(130, 249),
    QV_DEVTYPE_LIST(131, 250),
    QV_DEVTYPE_LIST(132, 251),
    QV_DEVTYPE_LIST(133, 252),
};

#undef QV_DEVTYPE_LIST

// COS types whose device type does not list them: enumeration never offers
// them, connecting with them works.
struct DevTypeOnly {
    // COS type that devTypeFromCOSType can resolve even though no list contains it.
    _COSAPI_COSTYPE cosType;
    // Device type it resolves to.
    _DEV_DEVTYPE devType;
};

// Searched only after every list has failed to match. For example, devTypeFromCOSType(234) gives
// 116, but cosTypesFromDevType(116) reports only 198, 197, 199, 200 and 205.
const DevTypeOnly kUnlistedCOSTypes[] = {
    {76, 65}, {78, 66}, {234, 116}, {235, 117}, {239, 126}, {243, 127}, {247, 128},
};

// Linear scan over about two hundred rows. Null means the COS type has no Core.
const CoreRow* FindCore(_COSAPI_COSTYPE cosType) {
    // Iterates by reference so the returned pointer points into the static table, which stays
    // valid for the program's lifetime.
    for (const CoreRow& row : kCoreRows) {
        if (row.cosType == cosType) return &row;
    }
    return nullptr;
}

// Linear scan returning the first list whose device type matches, or null when none does, as for
// device type 25 or 51.
const DevTypeList* FindList(_DEV_DEVTYPE devType) {
    for (const DevTypeList& list : kDevTypeLists) {
        if (list.devType == devType) return &list;
    }
    return nullptr;
}

}  // namespace

// *core is written only on OK, so on any error the caller's pointer keeps its old value. For
// example, 172 builds WBFMOCFPModuleCore with the extra arguments 10 and 0, while 2 gives
// NOT_SUPPORTED.
uint32_t COSFactory::getCommonCore(_COSAPI_COSTYPE cosType, CommonCore** core) {
    // A null out-pointer is rejected before anything is allocated.
    if (core == nullptr) return COSRet::ARGUMENTBAD;
    // Any type above kMaxCOSType is refused without scanning, because no row can match it.
    const CoreRow* row = cosType <= kMaxCOSType ? FindCore(cosType) : nullptr;
    if (row == nullptr) return COSRet::NOT_SUPPORTED;
    // The COS type is passed through so that rows sharing one Core class, such as 0 and 1 for
    // HIDEWalletCore, each build it with their own type.
    CommonCore* made = row->make(cosType);
    // The maker reports allocation failure as null, and that becomes HOST_MEMORY.
    if (made == nullptr) return COSRet::HOST_MEMORY;
    *core = made;
    return COSRet::OK;
}

// The Core is only a builder here: it lives until its getters have run and is deleted before
// returning. The instance keeps only the API objects.
uint32_t COSFactory::getCOSInstance(void* /*hDev*/, _COSAPI_COSTYPE cosType, COSInstance** instance) {
    // Checked first so that a null out-pointer never causes a Core to be built.
    if (instance == nullptr) return COSRet::ARGUMENTBAD;
    CommonCore* core = nullptr;
    // Every error from getCommonCore is passed up unchanged, and nothing has been allocated yet.
    uint32_t ret = getCommonCore(cosType, &core);
    // From here on the Core exists and must be deleted on every path.
    if (ret != COSRet::OK) return ret;

    // Every slot starts as null. Getters skipped after a failure, or ones a Core answers with no
    // object, leave null, and COSInstance receives those nulls on both the success and the failure
    // path.
    BaseAPIEx* baseAPI = nullptr;
    EWalletAPI* eWalletAPI = nullptr;
    FPAPI* fpAPI = nullptr;
    AuthAPI* authAPI = nullptr;
    DevAPI* devAPI = nullptr;
    SKFAPI* skfAPI = nullptr;
    DiskAPI* diskAPI = nullptr;
    TestAPI* testAPI = nullptr;
    ReaderAPI* readerAPI = nullptr;
    KVRWAPI* kvrwAPI = nullptr;
    TaxAPI* taxAPI = nullptr;
    PrinterAPI* printerAPI = nullptr;
    TLNBAPI* tlnbAPI = nullptr;
    SPIAPI* spiAPI = nullptr;

    // Each getter runs only while ret is still OK, so the first failure skips the rest. Objects
    // already built stay in their slots, to be freed below.
    try {
        ret = core->getBaseAPI(&baseAPI);
        if (ret == COSRet::OK) ret = core->getEWalletAPI(&eWalletAPI);
        if (ret == COSRet::OK) ret = core->getFPAPI(&fpAPI);
        if (ret == COSRet::OK) ret = core->getAuthAPI(&authAPI);
        if (ret == COSRet::OK) ret = core->getDevAPI(&devAPI);
        if (ret == COSRet::OK) ret = core->getSKFAPI(&skfAPI);
        if (ret == COSRet::OK) ret = core->getDiskAPI(&diskAPI);
        if (ret == COSRet::OK) ret = core->getTestAPI(&testAPI);
        if (ret == COSRet::OK) ret = core->getReaderAPI(&readerAPI);
        if (ret == COSRet::OK) ret = core->getKVRWAPI(&kvrwAPI);
        if (ret == COSRet::OK) ret = core->getTaxAPI(&taxAPI);
        if (ret == COSRet::OK) ret = core->getPrinterAPI(&printerAPI);
        if (ret == COSRet::OK) ret = core->getTLNBAPI(&tlnbAPI);
        // Last getter; after it, ret holds either OK or the first failing getter's code.
        if (ret == COSRet::OK) ret = core->getSPIAPI(&spiAPI);
    } catch (const std::bad_alloc&) {
        // An allocation exception thrown inside a getter is reported like a failed allocation.
        ret = COSRet::HOST_MEMORY;
    } catch (...) {
        // Any other exception becomes UNKOWN, so nothing escapes through this function.
        ret = COSRet::UNKOWN;
    }
    // Runs on both success and failure, after the try block, so the Core is never leaked and is
    // gone before any COSInstance is built.
    delete core;

    COSInstance* made = nullptr;
    if (ret == COSRet::OK) {
        // nothrow makes a failed allocation come back as null instead of throwing past the cleanup
        // below.
        made = new (std::nothrow) COSInstance(baseAPI, devAPI, eWalletAPI, fpAPI, authAPI, skfAPI, diskAPI, testAPI,
                                              readerAPI, kvrwAPI, taxAPI, printerAPI, tlnbAPI, spiAPI);
        // On this path every API object was built but the instance was not, so the cleanup below
        // still has to free them all.
        if (made == nullptr) ret = COSRet::HOST_MEMORY;
    }
    // Reached after a getter failure, an exception, or a failed instance allocation.
    if (ret != COSRet::OK) {
        // Frees what was built, in the order of a connection's teardown.
        COSInstance partial(baseAPI, devAPI, eWalletAPI, fpAPI, authAPI, skfAPI, diskAPI, testAPI, readerAPI, kvrwAPI,
                            taxAPI, printerAPI, tlnbAPI, spiAPI);
        *instance = nullptr;
        // The stack instance partial is destroyed at this return, after *instance has been set to
        // null.
        return ret;
    }
    *instance = made;
    // Ownership of made and every API object in it passes to the caller, who frees them through
    // releaseCOSInstance.
    return COSRet::OK;
}

// Deleting null does nothing, so the result is always OK.
uint32_t COSFactory::releaseCOSInstance(COSInstance* instance) {
    delete instance;
    return COSRet::OK;
}

// Answers from the lists first and the unlisted table second. *devType is left alone on error. For
// example, 31 gives 6 from the list {1, 31}, 76 gives 65 from kUnlistedCOSTypes, and 2 gives
// DEV_TYPE_UNSUPPORT.
uint32_t COSFactory::devTypeFromCOSType(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE* devType) {
    if (devType == nullptr) return COSRet::ARGUMENTBAD;
    // Unlike getCommonCore, an out-of-range type reports DEV_TYPE_UNSUPPORT, not NOT_SUPPORTED.
    if (cosType > kMaxCOSType) return COSRet::DEV_TYPE_UNSUPPORT;
    // Scans every list in table order and returns the first one that holds the type.
    for (const DevTypeList& list : kDevTypeLists) {
        // Bounded by count, so the zero padding of a short list is never compared.
        for (uint32_t i = 0; i < list.count; i++) {
            if (list.cosTypes[i] == cosType) {
                *devType = list.devType;
                return COSRet::OK;
            }
        }
    }
    // Consulted only for types no list holds.
    for (const DevTypeOnly& row : kUnlistedCOSTypes) {
        if (row.cosType == cosType) {
            *devType = row.devType;
            return COSRet::OK;
        }
    }
    // Also the answer for types that have a Core row but no device type.
    return COSRet::DEV_TYPE_UNSUPPORT;
}

// Does not check that any COS type in the list has a Core. Device type 127, for example, reports
// 240, 241 and 242, but only 241 has a row.
uint32_t COSFactory::cosTypesFromDevType(_DEV_DEVTYPE devType, _COSAPI_COSTYPE* list, uint32_t* count) {
    // Only count is mandatory, because a caller may ask for the length alone.
    if (count == nullptr) return COSRet::ARGUMENTBAD;
    // Device types missing from the table, such as 25, leave both count and list untouched.
    const DevTypeList* found = FindList(devType);
    if (found == nullptr) return COSRet::DEV_TYPE_UNSUPPORT;
    // No capacity is read: the caller's list has room for the longest one.
    *count = found->count;
    // With a null list the call is a pure size query. With a list, exactly count entries are
    // copied. Device type 20 copies 22, the largest any call can write.
    if (list != nullptr) {
        // Copies in stored order without sorting. For device type 54 that gives 63, 62, 208.
        for (uint32_t i = 0; i < found->count; i++) list[i] = found->cosTypes[i];
    }
    return COSRet::OK;
}

// Shares getCommonCore's range check and lookup but builds nothing. COS types with no row give
// null, so callers must check the result before using it as a string.
const char* COSFactory::coreName(_COSAPI_COSTYPE cosType) {
    // Types above kMaxCOSType skip the scan and give null.
    const CoreRow* row = cosType <= kMaxCOSType ? FindCore(cosType) : nullptr;
    return row != nullptr ? row->name : nullptr;
}
