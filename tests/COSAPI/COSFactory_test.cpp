// Device-type registry: the full COS-type and device-type tables, which Core
// each COS type names, the objects each built Core puts into a connection,
// the Core getter pattern and the teardown order of a connection's objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/COSFactory.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/CommonCore.h"
#include "COSAPI/DiskCores.h"
#include "COSAPI/HIDCores.h"
#include "COSAPI/OneTransferCores.h"
#include "COSAPI/SKFCores.h"
#include "COSAPI/SerialCores.h"
#include "COSAPI/WBFCores.h"
#include "COSAPI/commands/BaseAPIEx_HIDEWallet.h"
#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/BaseAPIEx_Serial4201.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialLockFPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialSimple.h"
#include "COSAPI/commands/BaseAPIEx_SerialVNR.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/BaseAPIEx_USBMockSPI.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "COSAPI/device/DevAPI_CCIDCommon.h"
#include "COSAPI/device/DevAPI_CCIDFPLoader.h"
#include "COSAPI/device/DevAPI_EWalletLoader.h"
#include "COSAPI/device/DevAPI_FPDiskBase.h"
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"
#include "COSAPI/device/DevAPI_FPDiskTestCOS.h"
#include "COSAPI/device/DevAPI_HIDEWallet.h"
#include "COSAPI/device/DevAPI_HIDFido.h"
#include "COSAPI/device/DevAPI_HIDKey.h"
#include "COSAPI/device/DevAPI_HIDLegacyKey.h"
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"
#include "COSAPI/device/DevAPI_HIDLockFPLoader.h"
#include "COSAPI/device/DevAPI_HIDMOCFPModule.h"
#include "COSAPI/device/DevAPI_HIDMultiCard.h"
#include "COSAPI/device/DevAPI_Harvik.h"
#include "COSAPI/device/DevAPI_ModuleKey.h"
#include "COSAPI/device/DevAPI_Serial4201Loader.h"
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"
#include "COSAPI/device/DevAPI_SerialFPLoader.h"
#include "COSAPI/device/DevAPI_SerialJ862Loader.h"
#include "COSAPI/device/DevAPI_SerialLock2FPModule.h"
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"
#include "COSAPI/device/DevAPI_SerialLockFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"
#include "COSAPI/device/DevAPI_SerialMOHFPModule.h"
#include "COSAPI/device/DevAPI_SerialSimple.h"
#include "COSAPI/device/DevAPI_USBDownloadTool.h"
#include "COSAPI/device/DevAPI_USBEgisBootLoader.h"
#include "COSAPI/device/DevAPI_USBLockModule.h"
#include "COSAPI/device/DevAPI_USBMockSPI.h"
#include "COSAPI/device/DevAPI_WBFFPLoader.h"
#include "COSAPI/device/DevAPI_WBFFPLoader2.h"
#include "COSAPI/device/DevAPI_WBFMOCFPModule.h"
#include "COSAPI/device/DevAPI_WBFMOHFPModule.h"
#include "COSAPI/fingerprint/FPAPI_FPDiskMVRQ.h"
#include "COSAPI/fingerprint/FPAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_Key.h"
#include "COSAPI/fingerprint/FPAPI_ModuleKey.h"
#include "COSAPI/fingerprint/FPAPI_SModuleSensor.h"
#include "COSAPI/fingerprint/FPAPI_SectorDisk.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataAdvFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCDataFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFMOCSecureFPModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"
#include "COSAPI/fingerprint/SPIAPI.h"
#include "COSAPI/fingerprint/SPIAPI_WBFFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI.h"
#include "COSAPI/fingerprint/TLNBAPI_HIDMOCFPModule.h"
#include "COSAPI/fingerprint/TLNBAPI_WBFMOH160FPModule.h"
#include "COSAPI/fingerprint/TestAPI_HIDFPModule.h"
#include "COSAPI/fingerprint/TestAPI_SerialFPModule.h"
#include "COSAPI/fingerprint/TestAPI_WBFFPModule.h"
#include "COSAPI/secondary/AuthAPI.h"
#include "COSAPI/secondary/AuthAPI_SectorDisk.h"
#include "COSAPI/secondary/DiskAPI.h"
#include "COSAPI/secondary/DiskAPI_FPDiskBase.h"
#include "COSAPI/secondary/EWalletAPI.h"
#include "COSAPI/secondary/KVRWAPI.h"
#include "COSAPI/secondary/PrinterAPI.h"
#include "COSAPI/secondary/ReaderAPI.h"
#include "COSAPI/secondary/ReaderAPI_CCIDCommon.h"
#include "COSAPI/secondary/ReaderAPI_HIDMultiCard.h"
#include "COSAPI/secondary/TaxAPI.h"
#include "COSAPI/skf/SKFAPI.h"
#include "COSAPI/skf/SKFBindings.h"

namespace {

// ---- expected tables ---------------------------------------------------------

// Device type of each COS type 0..255 (-1: none).
const int kExpectedDevType[256] = {
    5,   6,   -1,  7,   8,   9,   10,  11,  12,  21,  14,  15,  16,  17,  18,  19,   // 0..15
    22,  23,  20,  24,  20,  26,  27,  28,  29,  30,  31,  13,  -1,  32,  33,  6,    // 16..31
    20,  34,  20,  36,  35,  35,  37,  38,  11,  11,  39,  40,  41,  35,  34,  20,   // 32..47
    42,  -1,  43,  44,  20,  46,  47,  48,  48,  49,  49,  50,  52,  53,  54,  54,   // 48..63
    55,  56,  57,  58,  59,  60,  45,  61,  62,  63,  64,  65,  65,  66,  66,  67,   // 64..79
    68,  68,  69,  69,  66,  70,  70,  71,  71,  72,  72,  20,  73,  73,  73,  67,   // 80..95
    67,  71,  74,  74,  75,  75,  20,  76,  77,  77,  78,  70,  77,  79,  79,  80,   // 96..111
    81,  82,  82,  82,  83,  84,  84,  84,  85,  85,  85,  64,  86,  86,  86,  87,   // 112..127
    87,  88,  88,  81,  89,  89,  89,  90,  91,  64,  92,  92,  21,  93,  20,  94,   // 128..143
    20,  96,  97,  97,  98,  98,  99,  99,  100, 100, 101, 101, 20,  20,  94,  20,   // 144..159
    95,  66,  87,  103, 104, 104, 104, 101, 101, 105, 105, 105, 106, 106, 106, 107,  // 160..175
    105, 108, 109, 109, 109, 110, 110, 111, 112, 106, 113, 113, 114, 113, 115, 115,  // 176..191
    115, 115, 106, 20,  113, 116, 116, 116, 116, 117, 117, 117, 117, 116, 117, 118,  // 192..207
    54,  106, 119, 20,  20,  20,  20,  115, 20,  105, 115, 20,  113, 120, 121, 113,  // 208..223
    91,  106, 106, 20,  -1,  123, 124, 125, 106, 20,  116, 117, 126, 126, 126, 126,  // 224..239
    127, 127, 127, 127, 128, 128, 128, 128, 129, 130, 131, 132, 133, -1,  -1,  -1,   // 240..255
};

// Device type -> COS types, in list order.
struct ExpectedList {
    // The device type whose list this row describes.
    int devType;
    // COS types in the exact order the factory writes them; the check compares whole vectors, so
    // order matters, e.g. list 20 starts with 20 and then 18.
    std::vector<_COSAPI_COSTYPE> cosTypes;
};

// Only device types that own a list appear; types such as 0..4, 25, 51, 102 and 122 have none and
// must answer DEV_TYPE_UNSUPPORT. A COS type can have a device type without appearing in its list:
// 76 maps to 65, yet list 65 holds only 75.
const ExpectedList kExpectedLists[] = {
    {5, {0}},
    {6, {1, 31}},
    {7, {3}},
    {8, {4}},
    {9, {5}},
    {10, {6}},
    {11, {7, 40, 41}},
    {12, {8}},
    {13, {27}},
    {14, {10}},
    {15, {11}},
    {16, {12}},
    {17, {13}},
    {18, {14}},
    {19, {15}},
    {20, {20, 18, 32, 34, 47, 52, 91, 102, 142, 144, 156, 157, 159, 195, 211, 212, 213, 214, 216, 219, 227, 233}},
    {21, {9, 140}},
    {22, {16}},
    {23, {17}},
    {24, {19}},
    {26, {21}},
    {27, {22}},
    {28, {23}},
    {29, {24}},
    {30, {25}},
    {31, {26}},
    {32, {29}},
    {33, {30}},
    {34, {33, 46}},
    {35, {36, 45, 37}},
    {36, {35}},
    {37, {38}},
    {38, {39}},
    {39, {42}},
    {40, {43}},
    {41, {44}},
    {42, {48}},
    {43, {50}},
    {44, {51}},
    {45, {70}},
    {46, {53}},
    {47, {54}},
    {48, {55, 56}},
    {49, {57, 58}},
    {50, {59}},
    {52, {60}},
    {53, {61}},
    {54, {63, 62, 208}},
    {55, {64}},
    {56, {65}},
    {57, {66}},
    {58, {67}},
    {59, {68}},
    {60, {69}},
    {61, {71}},
    {62, {72}},
    {63, {73}},
    {64, {74, 123, 137}},
    {65, {75}},
    {66, {77, 84, 161}},
    {67, {79, 95, 96}},
    {68, {80, 81}},
    {69, {82, 83}},
    {70, {85, 86, 107}},
    {71, {87, 88, 97}},
    {72, {89, 90}},
    {73, {92, 93, 94}},
    {74, {99, 98}},
    {75, {101, 100}},
    {76, {103}},
    {77, {104, 105, 108}},
    {78, {106}},
    {79, {109, 110}},
    {80, {111}},
    {81, {112, 131}},
    {82, {113, 114, 115}},
    {83, {116}},
    {84, {117, 118, 119}},
    {85, {120, 121, 122}},
    {86, {124, 125, 126}},
    {87, {127, 128, 162}},
    {88, {129, 130}},
    {89, {132, 133, 134}},
    {90, {135}},
    {91, {136, 224}},
    {92, {138, 139}},
    {93, {141}},
    {94, {143, 158}},
    {95, {160}},
    {96, {145}},
    {97, {146, 147}},
    {98, {149, 148}},
    {99, {150, 151}},
    {100, {152, 153}},
    {101, {154, 155, 167, 168}},
    {103, {163}},
    {104, {164, 165, 166}},
    {105, {169, 170, 171, 176, 217}},
    {106, {172, 173, 174, 185, 194, 209, 225, 226, 232}},
    {107, {175}},
    {108, {177}},
    {109, {178, 179, 180}},
    {110, {181, 182}},
    {111, {183}},
    {112, {184}},
    {113, {186, 187, 189, 196, 220, 223}},
    {114, {188}},
    {115, {190, 191, 192, 193, 215, 218}},
    {116, {198, 197, 199, 200, 205}},
    {117, {202, 201, 203, 204, 206}},
    {118, {207}},
    {119, {210}},
    {120, {221}},
    {121, {222}},
    {123, {229}},
    {124, {230}},
    {125, {231}},
    {126, {236, 237, 238}},
    {127, {240, 241, 242}},
    {128, {244, 245, 246}},
    {129, {248}},
    {130, {249}},
    {131, {250}},
    {132, {251}},
    {133, {252}},
};

// COS type -> the Core it names. COS types without a row have none.
struct ExpectedCore {
    // COS type whose Core the factory must build.
    _COSAPI_COSTYPE cosType;
    // Core class name the factory must report through coreName; compared as text.
    const char* core;
};

// Each COS type appears at most once (checked below), while many Cores serve several COS types,
// e.g. WBFMOCFPModuleCore. COS types without a row, such as 2, 18, 28, 49, 57 and 73, must give a
// null name and NOT_SUPPORTED.
const ExpectedCore kExpectedCores[] = {
    {0, "HIDEWalletCore"},
    {1, "HIDEWalletCore"},
    {7, "FenorHomeCore"},
    {9, "SKFCore"},
    {13, "TulmDiskCore"},
    {14, "TulmDiskCore"},
    {15, "TulmDiskCore"},
    {16, "FPModuleCore"},
    {17, "FPDiskMVRQCore"},
    {19, "ReriVudaCore"},
    {20, "SerialMOCFPModuleCore"},
    {21, "HIDMultiCardCore"},
    {22, "FPDiskType1Core"},
    {23, "FPDiskLoaderCore"},
    {24, "HIDMOCFPModuleCore"},
    {25, "WBFMOHFPModuleCore"},
    {26, "FPDiskTestCOSCore"},
    {27, "CCIDCommonCore"},
    {29, "FPDiskType2Core"},
    {30, "FPDiskType3Core"},
    {31, "EWalletLoaderCore"},
    {32, "SerialFPLoaderCore"},
    {33, "MassFenorH508Core"},
    {34, "SerialJ862LoaderCore"},
    {35, "EWalletLoaderCore"},
    {36, "HIDMOCFPModuleCore"},
    {37, "WBFMOHFPModuleCore"},
    {38, "EWalletLoaderCore"},
    {39, "CCoreTFCore"},
    {40, "FenorHomeUKeyCore"},
    {41, "HIDKeyboardCore"},
    {42, "BluetoothKeyboardCore"},
    {43, "CCoreTFCore"},
    {44, "CCoreBlockDiskCore"},
    {45, "HIDFPModulePureCore"},
    {46, "MassFenorH508PureCore"},
    {47, "SerialFPModulePureCore"},
    {48, "HIDMOCFPModuleCore"},
    {50, "ReriVudaCore"},
    {51, "HIDMOCFPModuleCore"},
    {52, "SerialMOHFPModuleCore"},
    {53, "HIDMOCFPModuleCore"},
    {54, "WBFMOHFPModuleCore"},
    {55, "WBFMOHFPModuleCore"},
    {56, "WBFMOCFPModuleCore"},
    {58, "HIDMOCFPModuleCore"},
    {59, "TaxDiskCore"},
    {60, "CCIDFPLoaderCore"},
    {61, "HIDMOCFPModuleCore"},
    {62, "WBFMOSFPModulePureCore"},
    {63, "WBFMOSFPModuleCore"},
    {64, "WBFMOHFPModuleCore"},
    {65, "EWalletLoaderCore"},
    {66, "HIDMOCFPModuleCore"},
    {67, "WBFMOHFPModuleCore"},
    {68, "EWalletLoaderCore"},
    {69, "BluetoothPrinterCore"},
    {70, "HIDLegacyKeyCore"},
    {71, "HIDMOCFPModuleCore"},
    {72, "EWalletLoaderCore"},
    {74, "WBFMOSFPModuleCore"},
    {75, "WBFMOSFPModuleCore"},
    {76, "WBFMOSFPModulePureCore"},
    {77, "WBFMOSFPModuleCore"},
    {78, "WBFMOSFPModulePureCore"},
    {79, "WBFMOCFPModuleCore"},
    {80, "WBFMOCFPModuleCore"},
    {81, "WBFMOH160FPModuleCore"},
    {82, "WBFMOCFPModuleCore"},
    {83, "WBFMOHFPModuleCore"},
    {84, "WBFMOCFPModuleCore"},
    {85, "WBFMOCFPModuleCore"},
    {86, "WBFMOH160FPModuleCore"},
    {87, "WBFMOCFPModuleCore"},
    {88, "WBFMOH160FPModuleCore"},
    {89, "WBFMOCFPModuleCore"},
    {90, "WBFMOHFPModuleCore"},
    {91, "SerialMOSFPModuleCore"},
    {92, "WBFMOCFPModuleCore"},
    {93, "WBFMOH160FPModuleCore"},
    {94, "WBFMOH160FPModulePureCore"},
    {95, "WBFMOH160FPModuleCore"},
    {96, "WBFMOH160FPModulePureCore"},
    {97, "WBFMOSFPModuleCore"},
    {98, "WBFMOSFPModulePureCore"},
    {99, "WBFMOSFPModuleCore"},
    {100, "WBFMOSFPModulePureCore"},
    {101, "WBFMOSFPModuleCore"},
    {102, "SerialBIOSFPModuleCore"},
    {103, "WBFFPLoaderCore"},
    {104, "WBFMOCFPModuleCore"},
    {105, "WBFMOHFPModuleCore"},
    {106, "WBFMOH96FPModuleCore"},
    {107, "WBFMOH160FPModulePureCore"},
    {108, "WBFMOHFPModulePureCore"},
    {109, "WBFMOH96FPModuleCore"},
    {110, "WBFMOH96FPModulePureCore"},
    {111, "HIDMOCFPModuleCore"},
    {112, "HIDMOCFPModuleCore"},
    {113, "WBFMOCFPModuleCore"},
    {114, "WBFMOH96FPModuleCore"},
    {115, "WBFMOH96FPModulePureCore"},
    {116, "EWalletLoaderCore"},
    {117, "WBFMOCFPModuleCore"},
    {118, "WBFMOH160FPModuleCore"},
    {119, "WBFMOH160FPModulePureCore"},
    {120, "WBFMOCFPModuleCore"},
    {121, "WBFMOH160FPModuleCore"},
    {122, "WBFMOH160FPModulePureCore"},
    {123, "WBFMOH160FPModuleCore"},
    {124, "WBFMOCFPModuleCore"},
    {125, "WBFMOH160FPModuleCore"},
    {126, "WBFMOH160FPModulePureCore"},
    {127, "WBFMOCFPModuleCore"},
    {128, "WBFMOCFPModulePureCore"},
    {129, "WBFMOHFPModuleCore"},
    {130, "WBFMOHFPModulePureCore"},
    {131, "HIDFPModulePureCore"},
    {132, "WBFTLNBMOCFPModuleCore"},
    {133, "WBFTLNBMOH160FPModuleCore"},
    {134, "WBFTLNBMOH160FPModulePureCore"},
    {135, "EWalletLoaderCore"},
    {136, "HIDTLNBMOCFPModuleCore"},
    {137, "WBFMOH160FPModulePureCore"},
    {138, "WBFMOHFPModuleCore"},
    {139, "WBFMOHFPModulePureCore"},
    {140, "SKFMOSKeyCore"},
    {141, "USBMockSPICore"},
    {142, "SerialSimpleFPModuleCore"},
    {144, "SerialMOH80FPModuleCore"},
    {145, "EWalletLoaderCore"},
    {148, "WBFMOCFPModulePureCore"},
    {149, "WBFMOCFPModuleCore"},
    {150, "WBFMOCFPModuleCore"},
    {151, "WBFMOCFPModulePureCore"},
    {159, "SerialLockFPModuleCore"},
    {160, "USBEgisBootLoaderCore"},
    {161, "WBFMOH160FPModuleCore"},
    {162, "WBFMOSFPModuleCore"},
    {163, "EWalletLoaderCore"},
    {164, "WBFMOHFPModulePureCore"},
    {165, "WBFTLNBMOCFPModuleCore"},
    {166, "WBFMOHFPModuleCore"},
    {169, "SKFUKeyCore"},
    {170, "WBFMOH160FPModulePureCore"},
    {171, "WBFMOH160FPModuleCore"},
    {172, "WBFMOCFPModuleCore"},
    {175, "Safe2DiskCore"},
    {176, "WBFMOCFPModuleCore"},
    {177, "FPDiskAlcorCore"},
    {178, "WBFMOCFPModuleCore"},
    {182, "WBFMOH96FPModulePureCore"},
    {183, "HIDLockFPModuleCore"},
    {184, "HIDLockFPLoaderCore"},
    {185, "WBFFPLoader2Core"},
    {186, "WBFMOH96FPModuleCore"},
    {187, "WBFMOH96FPModulePureCore"},
    {188, "Dravel4202Core"},
    {189, "WBFFPLoader2Core"},
    {190, "WBFMOCFPModuleCore"},
    {191, "WBFMOH160FPModuleCore"},
    {192, "WBFMOH160FPModulePureCore"},
    {193, "SKFUartUKeyCore"},
    {194, "WBFMOCDataFPModuleCore"},
    {195, "SKFSerialCore"},
    {196, "SKFUKeyCore"},
    {197, "WBFMOH96FPModuleCore"},
    {198, "WBFMOCDataFPModuleCore"},
    {199, "WBFMOH96FPModulePureCore"},
    {200, "WBFFPLoader2Core"},
    {201, "WBFMOH160FPModuleCore"},
    {202, "WBFMOCDataFPModuleCore"},
    {203, "WBFMOH160FPModulePureCore"},
    {204, "WBFFPLoader2Core"},
    {205, "WBFMOCSecureFPModuleCore"},
    {206, "WBFMOCSecureFPModuleCore"},
    {207, "USBDownloadToolCore"},
    {208, "WBFMOH160FPModuleCore"},
    {209, "WBFMOCDataAdvFPModuleCore"},
    {210, "SKFSPIKeyCore"},
    {211, "SerialMOCDataAdvFPModuleCore"},
    {212, "SerialLock2FPModuleCore"},
    {213, "SerialFPLock2LoaderCore"},
    {214, "SerialMOCAdvFPModuleCore"},
    {215, "WBFMOCAdvFPModuleCore"},
    {216, "SerialMOCAdvFPModuleCore"},
    {217, "SKFAdvUKeyCore"},
    {218, "SKFAdvUartUKeyCore"},
    {219, "SKFAdvSerialCore"},
    {220, "SKFAdvUKeyCore"},
    {221, "USBHarvikCore"},
    {222, "USBLockModuleCore"},
    {223, "WBFMOCFPModuleCore"},
    {224, "HIDFidoCore"},
    {225, "WBFMOCDataFPModuleCore"},
    {226, "WBFMOCSecureFPModuleCore"},
    {227, "SerialFP2LoaderCore"},
    {229, "MassCommonCore"},
    {230, "WBFMOCFPModuleCore"},
    {231, "HIDLockCommonLoaderCore"},
    {232, "WBFMOCDataFPModuleCore"},
    {233, "Serial4201LoaderCore"},
    {234, "WBFMOCFPModuleCore"},
    {235, "WBFMOCFPModuleCore"},
    {236, "WBFMOH96FPModuleCore"},
    {237, "WBFMOCFPModuleCore"},
    {238, "WBFMOH96FPModulePureCore"},
    {239, "WBFFPLoader2Core"},
    {241, "WBFMOCFPModuleCore"},
    {243, "WBFFPLoader2Core"},
    {244, "WBFMOH160FPModuleCore"},
    {245, "WBFMOCFPModuleCore"},
    {246, "WBFMOH160FPModulePureCore"},
    {247, "WBFFPLoader2Core"},
    {248, "DiskQX206Core"},
    {249, "SKFCommMassExCore"},
    {250, "CommMassExMOCCore"},
    {251, "DiskQX206MOCCore"},
    {252, "WBFTLNBQX212MOCFPModuleCore"},
};

// The slots of a COSInstance, in member order.
enum Slot {
    // Slot 0 is the connection's sender (m_pBaseAPI); the others follow the API pointers in the
    // order Objects() reads them.
    kSender,
    kEWallet,
    kFP,
    kAuth,
    kDev,
    kSKF,
    kDisk,
    kTest,
    kReader,
    kKVRW,
    kTax,
    kPrinter,
    kTLNB,
    kSPI,
    // Number of slots, the bound of kSlotNames and BuiltCore::objects; a new slot goes before it
    // and at the same index in Objects().
    kSlots
};

// Printable names indexed by Slot, used only in failure messages.
const char* const kSlotNames[kSlots] = {"sender", "EWalletAPI", "FPAPI",   "AuthAPI",   "DevAPI",
                                        "SKFAPI", "DiskAPI",    "TestAPI", "ReaderAPI", "KVRWAPI",
                                        "TaxAPI", "PrinterAPI", "TLNBAPI", "SPIAPI"};

// Dynamic type of each slot's object (null: the slot stays empty), and the
// pause of a USB packet sender (-1: another sender).
struct BuiltCore {
    // Must match a COS type in kExpectedCores; ExpectedTablesAreConsistent enforces the one-to-one
    // pairing.
    _COSAPI_COSTYPE cosType;
    // Slots left out of a row's initializer are value-initialized to null, so a row lists types
    // only up to its last filled slot and every later slot must stay empty.
    const std::type_info* objects[kSlots];
    // Default -1 skips the sender checks; rows give 0, 1, 10 or 32, compared with
    // BaseAPIEx_WBFKey::m_pauseMs, and any row with a value must be built on that sender.
    int64_t wbfPauseMs = -1;
};

// Grouped by family, not sorted; BuiltOf searches it linearly. Each slot is compared by exact
// dynamic type, so a subclass in a slot fails the match. Example: row 59 fills the Tax slot (index
// 10) after three nulls, and row 141 reaches the SPI slot (index 13).
const BuiltCore kBuiltCores[] = {
    // Smart keys.
    {9,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_SKFKey), nullptr, &typeid(DevAPI_SKFKey),
      &typeid(SKFAPI_SKFKey)}},
    {140,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOSSKFModule), nullptr, &typeid(DevAPI_SKFKey),
      &typeid(SKFAPI_SKFKey)}},
    {169,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFUKey), nullptr, &typeid(DevAPI_SKFUKey),
      &typeid(SKFAPI_SKFUKey)}},
    {196,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFUKey), nullptr, &typeid(DevAPI_SKFUKey),
      &typeid(SKFAPI_SKFUKey)}},
    {217,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFAdvUKey), nullptr, &typeid(DevAPI_SKFUKey),
      &typeid(SKFAPI_SKFUKey)}},
    {220,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFAdvUKey), nullptr, &typeid(DevAPI_SKFUKey),
      &typeid(SKFAPI_SKFUKey)}},
    {193,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFUartUKey), nullptr, &typeid(DevAPI_SKFUartUKey),
      &typeid(SKFAPI_SKFUartUKey)}},
    {218,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_SKFAdvUartUKey), nullptr, &typeid(DevAPI_SKFUartUKey),
      &typeid(SKFAPI_SKFUartUKey)}},
    {210,
     {&typeid(BaseAPIEx_SPIKey), nullptr, &typeid(FPAPI_SKFSPIKey), nullptr, &typeid(DevAPI_SKFSPIKey),
      &typeid(SKFAPI_SKFSPIKey)}},
    {195,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SKFSerial), nullptr, &typeid(DevAPI_SKFSerial),
      &typeid(SKFAPI_SKFSerial)}},
    {219,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SKFAdvSerial), nullptr, &typeid(DevAPI_SKFSerial),
      &typeid(SKFAPI_SKFSerial)}},
    {249,
     {&typeid(BaseAPIEx_CommMassEx), nullptr, &typeid(FPAPI_CommMassExSKF), nullptr, &typeid(DevAPI_CommMassExSKF),
      &typeid(SKFAPI_CommMassExSKF), &typeid(DiskAPI_CommMassExSKF)}},
    {248,
     {&typeid(BaseAPIEx_DiskQX206), nullptr, nullptr, nullptr, &typeid(DevAPI_DiskQX206), &typeid(SKFAPI_DiskQX206),
      &typeid(DiskAPI_DiskQX206)}},
    {188,
     {&typeid(BaseAPIEx_4202Dravel), nullptr, nullptr, nullptr, &typeid(DevAPI_4202Dravel), &typeid(SKFAPI_4202Dravel),
      nullptr, &typeid(TestAPI_4202Dravel)}},
    {20,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOCFPModule), nullptr,
      &typeid(DevAPI_SerialMOCFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {17,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskMVRQ), &typeid(AuthAPI_FPDiskMVRQ),
      &typeid(DevAPI_FPDiskMVRQ), nullptr, &typeid(DiskAPI_FPDiskMVRQ)}},
    {22,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskType1), &typeid(AuthAPI_FPDiskType1),
      &typeid(DevAPI_FPDiskType1), nullptr, &typeid(DiskAPI_FPDiskType1)}},
    {26, {&typeid(BaseAPIEx_TulmQX), nullptr, nullptr, nullptr, &typeid(DevAPI_FPDiskTestCOS)}},
    {29,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskType2), &typeid(AuthAPI_FPDiskType2),
      &typeid(DevAPI_FPDiskType2), nullptr, &typeid(DiskAPI_FPDiskType2)}},
    {30,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskType3), &typeid(AuthAPI_FPDiskType3),
      &typeid(DevAPI_FPDiskType3), nullptr, &typeid(DiskAPI_FPDiskType3)}},
    {32, {&typeid(BaseAPIEx_SerialFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialFPLoader)}},
    {34, {&typeid(BaseAPIEx_SerialVNR), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialJ862Loader)}},
    {47, {&typeid(BaseAPIEx_SerialFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialMOCFPModulePure)}},
    {52,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOHFPModule), nullptr,
      &typeid(DevAPI_SerialMOHFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {91,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOSFPModule), nullptr,
      &typeid(DevAPI_SerialMOHFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {102,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialBIOSFPModule), nullptr,
      &typeid(DevAPI_SerialMOHFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {142, {&typeid(BaseAPIEx_SerialSimple), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialSimple)}},
    {144,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOH80FPModule), nullptr,
      &typeid(DevAPI_SerialMOH80FPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {159, {&typeid(BaseAPIEx_SerialLockFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialLockFPModule)}},
    {13,
     {&typeid(BaseAPIEx_Tulm), nullptr, &typeid(FPAPI_TulmDisk), &typeid(AuthAPI_TulmDisk), &typeid(DevAPI_TulmDisk),
      nullptr, &typeid(DiskAPI_TulmDisk)}},
    {14,
     {&typeid(BaseAPIEx_Tulm), nullptr, &typeid(FPAPI_TulmDisk), &typeid(AuthAPI_TulmDisk), &typeid(DevAPI_TulmDisk),
      nullptr, &typeid(DiskAPI_TulmDisk)}},
    {15,
     {&typeid(BaseAPIEx_Tulm), nullptr, &typeid(FPAPI_TulmDisk), &typeid(AuthAPI_TulmDisk), &typeid(DevAPI_TulmDisk),
      nullptr, &typeid(DiskAPI_TulmDisk)}},
    {19,
     {&typeid(BaseAPIEx_ReriVuda), nullptr, nullptr, nullptr, &typeid(DevAPI_ReriVuda), nullptr,
      &typeid(DiskAPI_ReriVuda)}},
    {50,
     {&typeid(BaseAPIEx_ReriVuda), nullptr, nullptr, nullptr, &typeid(DevAPI_ReriVuda), nullptr,
      &typeid(DiskAPI_ReriVuda)}},
    {175,
     {&typeid(BaseAPIEx_ReriVuda), nullptr, nullptr, &typeid(AuthAPI_Safe2Disk), &typeid(DevAPI_ReriVuda), nullptr,
      &typeid(DiskAPI_Safe2Disk)}},
    {183,
     {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, &typeid(AuthAPI_FPDiskVimba), &typeid(DevAPI_HIDLockFPModule),
      nullptr, &typeid(DiskAPI_FPDiskVimba)}},
    {250,
     {&typeid(BaseAPIEx_CommMassEx), nullptr, &typeid(FPAPI_CommMassExOstrel), &typeid(AuthAPI_CommMassExOstrel),
      &typeid(DevAPI_CommMassExOstrel), nullptr, &typeid(DiskAPI_CommMassExOstrel)}},
    {251,
     {&typeid(BaseAPIEx_DiskQX206), nullptr, &typeid(FPAPI_DiskQX206Ostrel), &typeid(AuthAPI_DiskQX206Ostrel),
      &typeid(DevAPI_DiskQX206Ostrel), nullptr, &typeid(DiskAPI_DiskQX206Ostrel)}},
    {23, {&typeid(BaseAPIEx_SimpleDisk), nullptr, nullptr, nullptr, &typeid(DevAPI_FPDiskLoader)}},
    {59,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskMVRQ), &typeid(AuthAPI_FPDiskMVRQ),
      &typeid(DevAPI_FPDiskMVRQ), nullptr, &typeid(DiskAPI_FPDiskMVRQ), nullptr, nullptr, nullptr,
      &typeid(TaxAPI_TaxDisk)}},
    {177,
     {&typeid(BaseAPIEx_TulmQX), nullptr, &typeid(FPAPI_FPDiskBase), &typeid(AuthAPI_FPDiskBase),
      &typeid(DevAPI_FPDiskBase), nullptr, &typeid(DiskAPI_FPDiskBase)}},
    {211,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOCDataAdvFPModule), nullptr,
      &typeid(DevAPI_SerialMOCFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {212, {&typeid(BaseAPIEx_SerialLockFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialLock2FPModule)}},
    {213, {&typeid(BaseAPIEx_SerialLockFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialLock2Loader)}},
    {214,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOCAdvFPModule), nullptr,
      &typeid(DevAPI_SerialMOCFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {216,
     {&typeid(BaseAPIEx_SerialFPModule), nullptr, &typeid(FPAPI_SerialMOCAdvFPModule), nullptr,
      &typeid(DevAPI_SerialMOCFPModule), nullptr, nullptr, &typeid(TestAPI_SerialFPModule)}},
    {227, {&typeid(BaseAPIEx_SerialFPModule), nullptr, nullptr, nullptr, &typeid(DevAPI_SerialFP2Loader)}},
    {231, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDLockCommonLoader)}},
    {24,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {36,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {48,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {51,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {53,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {58,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {61,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {66,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {71,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {111,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {112,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule)}},
    {45, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDMOCFPModulePure)}},
    {131, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDMOCFPModulePure)}},
    {136,
     {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_HIDMOCFPModule), nullptr, &typeid(DevAPI_HIDMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_HIDFPModule), nullptr, nullptr, nullptr, nullptr,
      &typeid(TLNBAPI_HIDMOCFPModule)}},
    {233, {&typeid(BaseAPIEx_Serial4201), nullptr, nullptr, nullptr, &typeid(DevAPI_Serial4201Loader)}},
    {103, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader)}, 0},
    // USB identity-record and secure-connection modules.
    {194,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {198,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {202,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {225,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {232,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {205,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCSecureFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {206,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCSecureFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {226,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCSecureFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    // USB match-on-chip modules and their Pure twin (128, 148, 151).
    {56,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {79,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {80,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {82,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {84,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {85,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {87,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {89,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {92,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {104,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {113,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {117,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {120,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {124,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {127,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {128,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOCFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {148,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOCFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {149,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {150,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {151,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOCFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {172,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {176,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {178,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {190,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {223,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {230,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {234,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {235,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {237,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {241,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {245,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {185, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {189, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {200, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {204, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {239, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {243, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {247, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFFPLoader2)}, 1},
    {160, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_USBEgisBootLoader)}, 0},
    {207, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_USBDownloadTool)}, 0},
    {221, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_Harvik)}, 0},
    {0, {&typeid(BaseAPIEx_HIDEWallet), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDEWallet)}},
    {1, {&typeid(BaseAPIEx_HIDEWallet), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDEWallet)}},
    {7, {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_Key), nullptr, &typeid(DevAPI_HIDKey)}},
    {40, {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_Key), nullptr, &typeid(DevAPI_HIDKey)}},
    {16, {&typeid(BaseAPIEx_HIDKey), nullptr, &typeid(FPAPI_ModuleKey), nullptr, &typeid(DevAPI_ModuleKey)}},
    {21,
     {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDMultiCard), nullptr, nullptr, nullptr,
      &typeid(ReaderAPI_HIDMultiCard)}},
    {27,
     {&typeid(BaseAPIEx_CCIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_CCIDCommon), nullptr, nullptr, nullptr,
      &typeid(ReaderAPI_CCIDCommon)}},
    {60, {&typeid(BaseAPIEx_CCIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_CCIDFPLoader)}},
    {33,
     {&typeid(BaseAPIEx_FenorModule), nullptr, &typeid(FPAPI_FenorModule), nullptr, &typeid(DevAPI_FenorModule),
      nullptr, nullptr, &typeid(TestAPI_FenorModule)}},
    {46, {&typeid(BaseAPIEx_FenorModule), nullptr, nullptr, nullptr, &typeid(DevAPI_FenorModulePure)}},
    {229, {&typeid(BaseAPIEx_FenorModule), nullptr, nullptr, nullptr, &typeid(DevAPI_MassCommon)}},
    {42, {&typeid(BaseAPIEx_Bluetooth), nullptr, nullptr, nullptr, &typeid(DevAPI_BluetoothKeyboard)}},
    {69,
     {&typeid(BaseAPIEx_Bluetooth), nullptr, nullptr, nullptr, &typeid(DevAPI_BluetoothPrinter), nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, &typeid(PrinterAPI_BluetoothPrinter)}},
    {39,
     {&typeid(BaseAPIEx_CCore), nullptr, nullptr, &typeid(AuthAPI_CCoreTF), &typeid(DevAPI_CCoreTF), nullptr, nullptr,
      nullptr, nullptr, &typeid(KVRWAPI_CCoreTF)}},
    {43,
     {&typeid(BaseAPIEx_CCore), nullptr, nullptr, &typeid(AuthAPI_CCoreTF), &typeid(DevAPI_CCoreTF), nullptr, nullptr,
      nullptr, nullptr, &typeid(KVRWAPI_CCoreTF)}},
    {44,
     {&typeid(BaseAPIEx_CCoreCryptStore), nullptr, nullptr, nullptr, &typeid(DevAPI_CCoreBlockDisk), nullptr,
      &typeid(DiskAPI_CCoreBlockDisk)}},
    {41, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDKey)}},
    {70, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDLegacyKey)}},
    {224, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDFido)}},
    {184, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_HIDLockFPLoader)}},
    {31, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {35, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {38, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {65, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {68, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {72, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {116, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {135, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {145, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {163, {&typeid(BaseAPIEx_HIDKey), nullptr, nullptr, nullptr, &typeid(DevAPI_EWalletLoader)}},
    {141,
     {&typeid(BaseAPIEx_USBMockSPI), nullptr, nullptr, nullptr, &typeid(DevAPI_USBMockSPI), nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, &typeid(SPIAPI_WBFFPModule)}},
    {222, {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_USBLockModule)}, 0},
    // USB sensor modules, the threaded match-on-chip module and the modules
    // with the template store.
    {25,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {37,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {54,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {55,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {62,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOSFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {63,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {64,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {67,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {74,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {75,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {76,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOSFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {77,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {78,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOSFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {81,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {83,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {86,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {88,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {90,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {93,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {94,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {95,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {96,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {97,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {98,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOSFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {99,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {100,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOSFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {101,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {105,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {106,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {107,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {108,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOHFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {109,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {110,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {114,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {115,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {118,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {119,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {121,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {122,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {123,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {125,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {126,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {129,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {130,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOHFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {132,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule), nullptr, nullptr, nullptr, nullptr,
      &typeid(TLNBAPI_WBFMOH160FPModule)},
     0},
    {133,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule), nullptr, nullptr, nullptr, nullptr,
      &typeid(TLNBAPI_WBFMOH160FPModule)},
     0},
    {134,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule), nullptr, nullptr, nullptr, nullptr, &typeid(TLNBAPI_WBFMOH160FPModule)},
     0},
    {137,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {138,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {139,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOHFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {161,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {162,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOSFPModule), nullptr, &typeid(DevAPI_WBFMOSFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {164,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOHFPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {165,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule), nullptr, nullptr, nullptr, nullptr,
      &typeid(TLNBAPI_WBFMOH160FPModule)},
     0},
    {166,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOHFPModule), nullptr, &typeid(DevAPI_WBFMOHFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {170,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {171,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {182,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {186,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     32},
    {187,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     32},
    {191,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {192,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {197,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {199,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     10},
    {201,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {203,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {208,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {215,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCAdvFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {209,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOCDataAdvFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {236,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH96FPModule), nullptr, &typeid(DevAPI_WBFMOH96FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     10},
    {238,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH96FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     10},
    {244,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFMOH160FPModule), nullptr, &typeid(DevAPI_WBFMOH160FPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule)},
     0},
    {246,
     {&typeid(BaseAPIEx_WBFKey), nullptr, nullptr, nullptr, &typeid(DevAPI_WBFMOH160FPModulePure), nullptr, nullptr,
      &typeid(TestAPI_WBFFPModule)},
     0},
    {252,
     {&typeid(BaseAPIEx_WBFKey), nullptr, &typeid(FPAPI_WBFQX212MOCFPModule), nullptr, &typeid(DevAPI_WBFMOCFPModule),
      nullptr, nullptr, &typeid(TestAPI_WBFFPModule), nullptr, nullptr, nullptr, nullptr,
      &typeid(TLNBAPI_WBFMOH160FPModule)},
     0},
};

// Null stays null; otherwise typeid on the dereferenced pointer yields the dynamic type, which
// needs the pointee's class to be polymorphic, otherwise it reports the static type T.
template <class T>
const std::type_info* TypeOf(T* p) {
    return p == nullptr ? nullptr : &typeid(*p);
}

// Builds the slot vector in Slot order; its indices must line up with kSlotNames and
// BuiltCore::objects, so reordering one means reordering all three.
std::vector<const std::type_info*> Objects(const COSInstance& in) {
    return {TypeOf(in.m_pBaseAPI),   TypeOf(in.m_pEWalletAPI), TypeOf(in.m_pFPAPI),   TypeOf(in.m_pAuthAPI),
            TypeOf(in.m_pDevAPI),    TypeOf(in.m_pSKFAPI),     TypeOf(in.m_pDiskAPI), TypeOf(in.m_pTestAPI),
            TypeOf(in.m_pReaderAPI), TypeOf(in.m_pKVRWAPI),    TypeOf(in.m_pTaxAPI),  TypeOf(in.m_pPrinterAPI),
            TypeOf(in.m_pTLNBAPI),   TypeOf(in.m_pSPIAPI)};
}

// Linear search; null means the COS type must have no Core and no name.
const ExpectedCore* CoreOf(_COSAPI_COSTYPE cosType) {
    for (const ExpectedCore& c : kExpectedCores)
        if (c.cosType == cosType) return &c;
    return nullptr;
}

// Linear search; null means no row describes the objects of this COS type.
const BuiltCore* BuiltOf(_COSAPI_COSTYPE cosType) {
    for (const BuiltCore& b : kBuiltCores)
        if (b.cosType == cosType) return &b;
    return nullptr;
}

// Reads protected members of the families (the sender they hold, the COS type).
struct FPPeek : FPAPI_SerialMOCFPModule {
    // Deriving grants access to the protected m_sender; a member pointer named through the derived
    // class has the declaring base as its class, so it applies to any FPAPI_SerialMOCFPModule. The
    // static_cast is unchecked: p must be of that class.
    static BaseAPIEx_SerialFPModule* Sender(FPAPI* p) {
        return static_cast<FPAPI_SerialMOCFPModule*>(p)->*(&FPPeek::m_sender);
    }
};
struct DevPeek : DevAPI_SerialMOCFPModule {
    static BaseAPIEx_SerialFPModule* Sender(DevAPI* p) {
        // Reads m_sender through DevAPI_SerialMOCFPModulePure; the cast is unchecked, so p must be
        // that class or derive from it.
        return static_cast<DevAPI_SerialMOCFPModulePure*>(p)->*(&DevPeek::m_sender);
    }
    // Reads the COS type the device object was built with; ModuleConnectionSharesOneSender expects
    // 20.
    static uint32_t CosType(DevAPI* p) { return static_cast<DevAPI_SerialMOCFPModule*>(p)->*(&DevPeek::m_cosType); }
};

// The sender a family object holds.
template <class Family>
struct SenderPeek : Family {
    template <class Api>
    static auto Sender(Api* p) {
        // dynamic_cast selects the family base; the auto return type gives each family's own
        // sender class, and callers convert it to BaseAPIEx* where they compare. p must belong to
        // Family, since a failed cast leaves nothing to read.
        return dynamic_cast<Family*>(p)->*(&SenderPeek::m_sender);
    }
};

// The key block each fingerprint-disk object hands to its exchanges.
struct FPKey : FPAPI_SectorDisk {
    // Reads the key-block pointer the fingerprint object hands to its exchanges; null for row 177,
    // the sender's m_cmdCryptParam for the encrypted rows.
    static const CmdCryptParam* Of(FPAPI* p) { return static_cast<FPAPI_SectorDisk*>(p)->*(&FPKey::m_key); }
};
// Same access trick for the authentication object, through the BaseAPIEx_Tulm instantiation; the
// static_cast is unchecked, so the object must derive from that instantiation.
struct AuthKey : AuthAPI_SectorDisk<BaseAPIEx_Tulm> {
    static const CmdCryptParam* Of(AuthAPI* p) {
        return static_cast<AuthAPI_SectorDisk<BaseAPIEx_Tulm>*>(p)->*(&AuthKey::m_key);
    }
};
// The device object keeps its block in m_commandKey rather than m_key; the same expectation
// applies to it.
struct DevKey : DevAPI_FPDiskCommon {
    static const CmdCryptParam* Of(DevAPI* p) { return static_cast<DevAPI_FPDiskCommon*>(p)->*(&DevKey::m_commandKey); }
};
// Disk counterpart, again through the BaseAPIEx_Tulm instantiation with an unchecked cast.
struct DiskKey : DiskAPI_SectorDisk<BaseAPIEx_Tulm> {
    static const CmdCryptParam* Of(DiskAPI* p) {
        return static_cast<DiskAPI_SectorDisk<BaseAPIEx_Tulm>*>(p)->*(&DiskKey::m_key);
    }
};

// ---- the tables ----------------------------------------------------------------

TEST(COSFactoryTables, ExpectedTablesAreConsistent) {
    // insert().second is false on a repeat, so a COS type listed twice in kExpectedCores fails
    // here.
    std::set<_COSAPI_COSTYPE> seen;
    for (const ExpectedCore& c : kExpectedCores) EXPECT_TRUE(seen.insert(c.cosType).second) << c.cosType;
    // Every Core is built: each named Core has its objects' row, once.
    std::set<_COSAPI_COSTYPE> built;
    // Each built row must name a Core and occur once; the loop after it requires every Core to
    // have a row, so the two tables pair one to one.
    for (const BuiltCore& b : kBuiltCores) {
        EXPECT_NE(CoreOf(b.cosType), nullptr) << b.cosType;
        EXPECT_TRUE(built.insert(b.cosType).second) << b.cosType;
    }
    for (const ExpectedCore& c : kExpectedCores) EXPECT_NE(BuiltOf(c.cosType), nullptr) << c.cosType;
}

// Scans 0..511 so values past the 256-entry table are covered, e.g. cos 40 reads row 32..47 at
// position 8 and expects 11, whose list is {7, 40, 41}.
TEST(COSFactoryTables, DeviceTypeOfEveryCOSType) {
    for (uint32_t cos = 0; cos < 512; cos++) {
        int want = cos < 256 ? kExpectedDevType[cos] : -1;
        // Sentinel: on DEV_TYPE_UNSUPPORT the output must stay -7, proving the failure path writes
        // nothing.
        _DEV_DEVTYPE got = -7;
        uint32_t ret = COSFactory::devTypeFromCOSType(cos, &got);
        if (want < 0) {
            EXPECT_EQ(ret, COSRet::DEV_TYPE_UNSUPPORT) << cos;
            EXPECT_EQ(got, -7) << "nothing written for " << cos;
        } else {
            EXPECT_EQ(ret, COSRet::OK) << cos;
            EXPECT_EQ(got, want) << cos;
        }
    }
    // A null output pointer gives ARGUMENTBAD even for 0xFFFFFFFF, which has no device type, so
    // the argument check runs before the lookup.
    EXPECT_EQ(COSFactory::devTypeFromCOSType(20, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSFactory::devTypeFromCOSType(0xFFFFFFFFu, nullptr), COSRet::ARGUMENTBAD);
}

// Walks device types -2..299 to cover negatives and values past every list. The first call passes
// a null list to learn the count; the second fills a buffer of kMaxCOSTypesPerDevType entries.
TEST(COSFactoryTables, COSTypesOfEveryDeviceType) {
    for (int dev = -2; dev < 300; dev++) {
        const ExpectedList* want = nullptr;
        for (const ExpectedList& l : kExpectedLists)
            if (l.devType == dev) want = &l;
        // Sentinel 1234 shows the count is left alone when the device type has no list.
        uint32_t count = 1234;
        uint32_t ret = COSFactory::cosTypesFromDevType(dev, nullptr, &count);
        if (want == nullptr) {
            EXPECT_EQ(ret, COSRet::DEV_TYPE_UNSUPPORT) << dev;
            EXPECT_EQ(count, 1234u) << dev;
            continue;
        }
        ASSERT_EQ(ret, COSRet::OK) << dev;
        ASSERT_EQ(count, want->cosTypes.size()) << dev;
        // The 0xEEEEEEEE marker makes unwritten entries visible if the reported count and the
        // written list disagree.
        std::vector<_COSAPI_COSTYPE> got(COSFactory::kMaxCOSTypesPerDevType, 0xEEEEEEEE);
        count = COSFactory::kMaxCOSTypesPerDevType;
        ASSERT_EQ(COSFactory::cosTypesFromDevType(dev, got.data(), &count), COSRet::OK) << dev;
        got.resize(count);
        EXPECT_EQ(got, want->cosTypes) << dev;
        // Every listed COS type maps back to this device type.
        for (_COSAPI_COSTYPE c : want->cosTypes) EXPECT_EQ(kExpectedDevType[c], dev) << c;
    }
}

// Device type 20 holds the longest list, 22 entries, and the constant must equal it exactly, so a
// buffer sized by kMaxCOSTypesPerDevType holds every list in kExpectedLists.
TEST(COSFactoryTables, LongestListHasTwentyTwoEntries) {
    size_t longest = 0;
    for (const ExpectedList& l : kExpectedLists) longest = std::max(longest, l.cosTypes.size());
    EXPECT_EQ(longest, COSFactory::kMaxCOSTypesPerDevType);
    EXPECT_EQ(COSFactory::kMaxCOSTypesPerDevType, 22u);
}

// The serial list: 22 entries in table order. The count is only written,
// whatever it held before; nothing goes past the list.
TEST(COSFactoryTables, SerialListWithoutCapacity) {
    // A null list with a count pointer asks for the length only: 22 for the serial device type.
    uint32_t count = 0;
    ASSERT_EQ(COSFactory::cosTypesFromDevType(20, nullptr, &count), COSRet::OK);
    EXPECT_EQ(count, 22u);

    const _COSAPI_COSTYPE head[] = {20, 18, 32, 34, 47};
    // Presets 0, 21, 23 and the maximum: each call writes all 22 entries and sets the count to 22,
    // so the incoming value is not read as a capacity and the caller's buffer must hold the whole
    // list.
    for (uint32_t preset : {0u, 21u, 23u, 0xFFFFFFFFu}) {
        // 23 slots so index 22 shows the call stops at the list's end; 0xABCD marks untouched
        // entries.
        _COSAPI_COSTYPE list[23];
        for (auto& v : list) v = 0xABCDu;
        count = preset;
        ASSERT_EQ(COSFactory::cosTypesFromDevType(20, list, &count), COSRet::OK) << preset;
        EXPECT_EQ(count, 22u);
        EXPECT_TRUE(std::equal(std::begin(head), std::end(head), list));
        // 233 is the last COS type of the device-type-20 list.
        EXPECT_EQ(list[21], 233u);
        EXPECT_EQ(list[22], 0xABCDu) << "nothing past the list";
    }

    _COSAPI_COSTYPE list[COSFactory::kMaxCOSTypesPerDevType];
    // A missing count pointer is rejected even when a buffer is supplied.
    EXPECT_EQ(COSFactory::cosTypesFromDevType(20, list, nullptr), COSRet::ARGUMENTBAD);
    // Device types 4 and 134 own no list; the last check shows count still holds 22 from the
    // earlier call, so the failure path writes nothing.
    EXPECT_EQ(COSFactory::cosTypesFromDevType(4, nullptr, &count), COSRet::DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(COSFactory::cosTypesFromDevType(134, list, &count), COSRet::DEV_TYPE_UNSUPPORT);
    EXPECT_EQ(count, 22u) << "nothing written for a device type without a list";
}

// The two lookups are not inverses: 76 has device type 65, yet enumerating 65 yields only 75, so a
// caller cannot reach 76 by device type.
TEST(COSFactoryTables, UnlistedCOSTypesStillHaveADeviceType) {
    _DEV_DEVTYPE dev = 0;
    ASSERT_EQ(COSFactory::devTypeFromCOSType(76, &dev), COSRet::OK);
    EXPECT_EQ(dev, 65);
    _COSAPI_COSTYPE list[COSFactory::kMaxCOSTypesPerDevType];
    uint32_t count = COSFactory::kMaxCOSTypesPerDevType;
    ASSERT_EQ(COSFactory::cosTypesFromDevType(65, list, &count), COSRet::OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(list[0], 75u);
}

// 28 and 49 stand in no list and name no Core: no device type, no Core.
TEST(COSFactoryTables, COSTypesOutsideEveryTable) {
    // 2 and 228 are in the same position; all four must leave dev at its sentinel, get no Core and
    // no name.
    for (_COSAPI_COSTYPE cos : {2u, 28u, 49u, 228u}) {
        _DEV_DEVTYPE dev = -7;
        EXPECT_EQ(COSFactory::devTypeFromCOSType(cos, &dev), COSRet::DEV_TYPE_UNSUPPORT) << cos;
        EXPECT_EQ(dev, -7);
        CommonCore* core = nullptr;
        EXPECT_EQ(COSFactory::getCommonCore(cos, &core), COSRet::NOT_SUPPORTED) << cos;
        EXPECT_EQ(core, nullptr);
        EXPECT_EQ(COSFactory::coreName(cos), nullptr);
    }
}

// ---- every COS type: Core and connection objects ------------------------------

TEST(COSFactoryCores, EveryCOSType) {
    // For every COS type the name, the bare Core and a full instance are checked; both builds must
    // fail together with NOT_SUPPORTED or succeed together.
    for (uint32_t cos = 0; cos < 256; cos++) {
        SCOPED_TRACE("COS type " + std::to_string(cos));
        const ExpectedCore* want = CoreOf(cos);
        const char* name = COSFactory::coreName(cos);
        if (want == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, want->core);
        }

        // 0x1 marks the out pointers; on an unsupported COS type the Core pointer must keep it.
        // Neither marker is dereferenced.
        CommonCore* core = reinterpret_cast<CommonCore*>(0x1);
        uint32_t ret = COSFactory::getCommonCore(cos, &core);
        COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
        // Every instance in these tests is requested with a null first argument.
        uint32_t instRet = COSFactory::getCOSInstance(nullptr, cos, &instance);

        if (want == nullptr) {
            EXPECT_EQ(ret, COSRet::NOT_SUPPORTED);
            EXPECT_EQ(core, reinterpret_cast<CommonCore*>(0x1)) << "nothing written";
            EXPECT_EQ(instRet, COSRet::NOT_SUPPORTED);
            continue;
        }
        const BuiltCore* built = BuiltOf(cos);
        ASSERT_NE(built, nullptr) << "a built Core needs its row in kBuiltCores";
        ASSERT_EQ(ret, COSRet::OK);
        ASSERT_NE(core, nullptr);
        // The Core records the COS type it was chosen for; the caller owns the Core and deletes
        // it.
        EXPECT_EQ(core->cosType(), cos);
        delete core;

        ASSERT_EQ(instRet, COSRet::OK);
        ASSERT_NE(instance, nullptr);
        std::vector<const std::type_info*> got = Objects(*instance);
        // type_info equality compares exact dynamic types; name() serves only the failure message.
        for (int s = 0; s < kSlots; s++) {
            const std::type_info* w = built->objects[s];
            if (w == nullptr) {
                EXPECT_EQ(got[s], nullptr) << kSlotNames[s] << " should be null";
            } else {
                ASSERT_NE(got[s], nullptr) << kSlotNames[s] << " should be " << w->name();
                EXPECT_TRUE(*got[s] == *w) << kSlotNames[s] << ": " << got[s]->name() << " instead of " << w->name();
            }
        }
        // Only rows that give a pause check the sender: it must be a BaseAPIEx_WBFKey with that
        // pause, never cascade, and wait for the interrupt only for COS type 225.
        if (built->wbfPauseMs >= 0) {
            auto* sender = dynamic_cast<BaseAPIEx_WBFKey*>(instance->m_pBaseAPI);
            ASSERT_NE(sender, nullptr);
            EXPECT_EQ(sender->m_pauseMs, static_cast<uint64_t>(built->wbfPauseMs));
            EXPECT_FALSE(sender->m_cascade);
            EXPECT_EQ(sender->m_waitInterrupt, cos == 225) << "only 225 waits for the interrupt";
        }
        // The instance is handed back to the factory and not touched afterwards.
        EXPECT_EQ(COSFactory::releaseCOSInstance(instance), COSRet::OK);
    }
}

// With a supported COS type, a null out pointer is rejected with ARGUMENTBAD by both builders;
// releasing a null instance still reports OK.
TEST(COSFactoryCores, ArgumentsAndRelease) {
    EXPECT_EQ(COSFactory::getCommonCore(20, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 20, nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSFactory::releaseCOSInstance(nullptr), COSRet::OK);
    // A COS type with a device type but no Core.
    CommonCore* core = nullptr;
    _DEV_DEVTYPE dev = 0;
    // 18 has device type 20 and sits in the serial list yet has no Core, so being listed for a
    // device type does not mean a COS type can be built.
    EXPECT_EQ(COSFactory::getCommonCore(18, &core), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(COSFactory::devTypeFromCOSType(18, &dev), COSRet::OK);
    EXPECT_EQ(dev, 20);
    COSInstance* instance = reinterpret_cast<COSInstance*>(0x1);
    // 253 follows the last Core, 252, and has device type -1.
    EXPECT_EQ(COSFactory::getCOSInstance(nullptr, 253, &instance), COSRet::NOT_SUPPORTED);
}

// One sender per connection, shared by its objects; two connections, two senders.
TEST(COSFactoryCores, ModuleConnectionSharesOneSender) {
    COSInstance* a = nullptr;
    COSInstance* b = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 20, &a), COSRet::OK);
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 20, &b), COSRet::OK);
    // Two builds of COS type 20 get distinct senders, so connections never share one.
    EXPECT_NE(a->m_pBaseAPI, b->m_pBaseAPI);
    // Both family objects of connection a point at a's own sender.
    EXPECT_EQ(FPPeek::Sender(a->m_pFPAPI), a->m_pBaseAPI);
    EXPECT_EQ(DevPeek::Sender(a->m_pDevAPI), a->m_pBaseAPI);
    // The device object also records the COS type 20 it was built for.
    EXPECT_EQ(DevPeek::CosType(a->m_pDevAPI), 20u);
    EXPECT_EQ(FPPeek::Sender(b->m_pFPAPI), b->m_pBaseAPI);
    COSFactory::releaseCOSInstance(a);
    COSFactory::releaseCOSInstance(b);
}

// The USB loaders: the device object holds the connection's one sender.
TEST(COSFactoryCores, USBLoadersShareTheirSender) {
    // 103 uses DevAPI_WBFFPLoader and the others DevAPI_WBFFPLoader2, so the peek differs per COS
    // type; the static_cast gives the two branches of the conditional a common type.
    for (_COSAPI_COSTYPE cos : {103u, 185u, 189u, 200u, 204u, 239u, 243u, 247u}) {
        SCOPED_TRACE(cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &in), COSRet::OK);
        BaseAPIEx* held = cos == 103 ? static_cast<BaseAPIEx*>(SenderPeek<DevAPI_WBFFPLoader>::Sender(in->m_pDevAPI))
                                     : SenderPeek<DevAPI_WBFFPLoader2>::Sender(in->m_pDevAPI);
        EXPECT_EQ(held, in->m_pBaseAPI);
        COSFactory::releaseCOSInstance(in);
    }
}

// The fingerprint-disk Cores hand their row's flag to all four objects: 177
// plain, 22, 29 and 30 under the sender's key block; the MVRQ disk (17) under
// it always.
TEST(COSFactoryCores, FingerprintDiskObjectsShareTheFlag) {
    const struct {
        _COSAPI_COSTYPE cosType;
        bool encrypted;
    } rows[] = {{177, false}, {22, true}, {29, true}, {30, true}, {17, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE("COS type " + std::to_string(row.cosType));
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, row.cosType, &in), COSRet::OK);
        // For encrypted rows the expected pointer is the address of m_cmdCryptParam inside this
        // connection's own sender, so all four objects must point into that sender; 177 expects
        // null in all four.
        const CmdCryptParam* want =
            row.encrypted ? &static_cast<BaseAPIEx_TulmQX*>(in->m_pBaseAPI)->m_cmdCryptParam : nullptr;
        EXPECT_EQ(FPKey::Of(in->m_pFPAPI), want);
        EXPECT_EQ(AuthKey::Of(in->m_pAuthAPI), want);
        EXPECT_EQ(DevKey::Of(in->m_pDevAPI), want);
        EXPECT_EQ(DiskKey::Of(in->m_pDiskAPI), want);
        COSFactory::releaseCOSInstance(in);
    }
}

// The USB match-on-chip rows: every object holds the connection's one
// sender, the management object takes the COS type (not the Pure one) and
// the to-loader reply flag 1; the Core keeps the row's flag byte (1 for 178,
// 0 where a row gives one, 1 by default) and reads it nowhere.
struct WBFDevPeek : DevAPI_WBFMOCFPModule {
    // Reads both the full and the Pure management object through the shared family base; the Pure
    // rows below read their reply flag and COS type through it too.
    static const DevAPI_ModuleFamily<WBFModuleExchange>* Of(DevAPI* p) {
        return dynamic_cast<DevAPI_ModuleFamily<WBFModuleExchange>*>(p);
    }
    // The sender held by the management object.
    static BaseAPIEx_WBFKey* Sender(DevAPI* p) { return Of(p)->*(&WBFDevPeek::m_sender); }
    // The to-loader reply flag; every USB match-on-chip row expects 1.
    static uint8_t ReplyFlag(DevAPI* p) { return Of(p)->*(&WBFDevPeek::m_replyFlag); }
    // The COS type stored in the management object; 0 marks the Pure rows.
    static uint32_t CosType(DevAPI* p) { return Of(p)->*(&WBFDevPeek::m_cosType); }
};

// The pause and flag columns are the Core's arguments: 172, 234 and 245 pause 10 ms with flag 0,
// the rest pause 0 with flag 1. Pure rows skip the fingerprint check because their FP slot is
// empty in kBuiltCores.
TEST(COSFactoryCores, USBMatchOnChipRows) {
    const struct {
        _COSAPI_COSTYPE cos;
        bool pure;
        uint64_t pause;
        uint8_t flag;
    } rows[] = {{56, false, 0, 1},   {172, false, 10, 0}, {178, false, 0, 1}, {234, false, 10, 0},
                {245, false, 10, 0}, {230, false, 0, 1},  {128, true, 0, 1},  {151, true, 0, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cos, &in), COSRet::OK);
        EXPECT_EQ(WBFDevPeek::Sender(in->m_pDevAPI), in->m_pBaseAPI);
        EXPECT_EQ(SenderPeek<TestAPI_WBFFPModule>::Sender(in->m_pTestAPI), in->m_pBaseAPI);
        if (!r.pure) {
            EXPECT_EQ(SenderPeek<FPAPI_WBFMOCFPModule>::Sender(in->m_pFPAPI), in->m_pBaseAPI);
        }
        // The device object's reply flag is 1 on every row, whatever flag the Core holds.
        EXPECT_EQ(WBFDevPeek::ReplyFlag(in->m_pDevAPI), 1u);
        // Pure management objects store COS type 0 instead of 128 or 151.
        EXPECT_EQ(WBFDevPeek::CosType(in->m_pDevAPI), r.pure ? 0u : r.cos);
        COSFactory::releaseCOSInstance(in);

        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(r.cos, &core), COSRet::OK);
        // Each branch casts to its own Core class; the dynamic_cast also proves the factory picked
        // that class.
        if (r.pure) {
            auto* c = dynamic_cast<WBFMOCFPModulePureCore*>(core);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->arg<CoreArg::PauseMs>(), r.pause);
            EXPECT_EQ(c->arg<CoreArg::Flag>(), r.flag);
        } else {
            auto* c = dynamic_cast<WBFMOCFPModuleCore*>(core);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->arg<CoreArg::PauseMs>(), r.pause);
            EXPECT_EQ(c->arg<CoreArg::Flag>(), r.flag);
        }
        delete core;
    }
}

// The Pure twin's three-argument form, which no row uses.
TEST(COSFactoryCores, USBMatchOnChipPureCoreTakesAPauseAndAFlag) {
    // Arguments are the COS type, the pause and the flag; pause 32 appears in no row of this
    // family, so seeing it on the sender proves it passed through.
    WBFMOCFPModulePureCore core(128, 32, 0);
    EXPECT_EQ(core.cosType(), 128u);
    EXPECT_EQ(core.arg<CoreArg::PauseMs>(), 32u);
    EXPECT_EQ(core.arg<CoreArg::Flag>(), 0u);
    BaseAPIEx* sender = nullptr;
    // getUserBaseAPI builds a fresh sender owned by the caller, which carries the Core's pause.
    ASSERT_EQ(core.getUserBaseAPI(&sender), COSRet::OK);
    EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(sender)->m_pauseMs, 32u);
    delete sender;
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    // The Pure Core makes no fingerprint object: the call succeeds and writes null over the 0x1
    // marker.
    EXPECT_EQ(core.getFPAPI(&fp), COSRet::OK);
    EXPECT_EQ(fp, nullptr);
}

// The HID match-on-chip rows: every object holds the connection's one
// sender, whose trailing-read flag is the blocks' own (no override byte); the
// management object takes the COS type, the Pure one none.
struct HIDDevPeek : DevAPI_HIDMOCFPModule {
    // Same family-base read as WBFDevPeek, for the HID exchange.
    static const DevAPI_ModuleFamily<HIDModuleExchange>* Of(DevAPI* p) {
        return dynamic_cast<DevAPI_ModuleFamily<HIDModuleExchange>*>(p);
    }
    // The sender held by the HID management object.
    static BaseAPIEx_HIDKey* Sender(DevAPI* p) { return Of(p)->*(&HIDDevPeek::m_sender); }
    // The COS type stored in the HID management object; 0 for the Pure rows 45 and 131.
    static uint32_t CosType(DevAPI* p) { return Of(p)->*(&HIDDevPeek::m_cosType); }
};

TEST(COSFactoryCores, HIDMatchOnChipRows) {
    const struct {
        _COSAPI_COSTYPE cos;
        bool pure;
    } rows[] = {{24, false}, {71, false}, {112, false}, {136, false}, {45, true}, {131, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cos, &in), COSRet::OK);
        auto* sender = static_cast<BaseAPIEx_HIDKey*>(in->m_pBaseAPI);
        EXPECT_EQ(sender->m_hasTrailingReadOverride, 0u);
        EXPECT_EQ(HIDDevPeek::Sender(in->m_pDevAPI), sender);
        // Full rows keep their COS type, e.g. 112 stores 112; Pure rows store 0.
        EXPECT_EQ(HIDDevPeek::CosType(in->m_pDevAPI), r.pure ? 0u : r.cos);
        // Pure rows have no fingerprint or self-test object, so the sharing check covers only full
        // rows.
        if (!r.pure) {
            EXPECT_EQ(SenderPeek<FPAPI_HIDMOCFPModule>::Sender(in->m_pFPAPI), sender);
            EXPECT_EQ(SenderPeek<TestAPI_HIDFPModule>::Sender(in->m_pTestAPI), sender);
        }
        // Only 136 fills the TLNB slot among these rows.
        if (r.cos == 136) {
            EXPECT_EQ(SenderPeek<TLNBAPI_HIDMOCFPModule>::Sender(in->m_pTLNBAPI), sender);
        }
        COSFactory::releaseCOSInstance(in);
    }
}

// The identity-record rows: pause 10 and to-loader reply 0 throughout; 225
// waits for the interrupt, 232 drives the LED; the secure rows keep pause 10
// and the reply flag 1. Every object holds the connection's one sender.
struct DataFPPeekUSB : FPAPI_WBFMOCDataFPModule {
    // Reads the LED-actions switch of the identity-record fingerprint object; among these rows
    // only 232 turns it on.
    static bool Led(FPAPI* p) { return dynamic_cast<FPAPI_WBFMOCDataFPModule*>(p)->*(&DataFPPeekUSB::m_ledActions); }
};

TEST(COSFactoryCores, USBIdentityRecordAndSecureRows) {
    const struct {
        _COSAPI_COSTYPE cos;
        bool secure;
        bool wait;
        bool led;
        uint8_t replyFlag;
    } rows[] = {{194, false, false, false, 0}, {198, false, false, false, 0}, {202, false, false, false, 0},
                {225, false, true, false, 0},  {232, false, false, true, 0},  {205, true, false, false, 1},
                {206, true, false, false, 1},  {226, true, false, false, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cos, &in), COSRet::OK);
        auto* sender = static_cast<BaseAPIEx_WBFKey*>(in->m_pBaseAPI);
        // All eight rows pause 10 ms, matching their kBuiltCores entries.
        EXPECT_EQ(sender->m_pauseMs, 10u);
        EXPECT_EQ(sender->m_waitInterrupt, r.wait);
        EXPECT_FALSE(sender->m_cascade);
        EXPECT_EQ(SenderPeek<FPAPI_WBFMOCDataFPModule>::Sender(in->m_pFPAPI), in->m_pBaseAPI);
        EXPECT_EQ(DataFPPeekUSB::Led(in->m_pFPAPI), r.led);
        EXPECT_EQ(WBFDevPeek::Sender(in->m_pDevAPI), in->m_pBaseAPI);
        // 0 for the identity-record rows, 1 for the secure rows 205, 206 and 226.
        EXPECT_EQ(WBFDevPeek::ReplyFlag(in->m_pDevAPI), r.replyFlag);
        // Unlike the Pure objects elsewhere, these management objects keep their own COS type.
        EXPECT_EQ(WBFDevPeek::CosType(in->m_pDevAPI), r.cos);
        EXPECT_EQ(SenderPeek<TestAPI_WBFFPModule>::Sender(in->m_pTestAPI), in->m_pBaseAPI);
        COSFactory::releaseCOSInstance(in);
    }
}

// The twins no row selects, built directly: no fingerprint object, the Pure
// management object with the reply flag 1, no interrupt wait.
TEST(COSFactoryCores, USBIdentityRecordAndSecurePureTwins) {
    // Built with (194, 10, 0, 1), the Core stores ToLoaderReply 0 and WaitInterrupt 1, yet its
    // sender below does not wait and its device object answers reply flag 1.
    WBFMOCDataFPModulePureCore data(194, 10, 0, 1);
    EXPECT_EQ(data.arg<CoreArg::ToLoaderReply>(), 0u);
    EXPECT_EQ(data.arg<CoreArg::WaitInterrupt>(), 1u);
    // The secure twin takes three arguments and gives the same sender and device expectations.
    WBFMOCSecureFPModulePureCore secure(205, 10, 0);
    // Both twins go through the CommonCore base, so one loop checks them.
    for (CommonCore* core : {static_cast<CommonCore*>(&data), static_cast<CommonCore*>(&secure)}) {
        BaseAPIEx* sender = nullptr;
        ASSERT_EQ(core->getBaseAPI(&sender), COSRet::OK);
        EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(sender)->m_pauseMs, 10u);
        EXPECT_FALSE(static_cast<BaseAPIEx_WBFKey*>(sender)->m_waitInterrupt);
        FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
        EXPECT_EQ(core->getFPAPI(&fp), COSRet::OK);
        EXPECT_EQ(fp, nullptr);
        DevAPI* dev = nullptr;
        ASSERT_EQ(core->getDevAPI(&dev), COSRet::OK);
        // The device object must be the Pure management class and not the full
        // DevAPI_WBFMOCFPModule.
        EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModulePure*>(dev), nullptr);
        EXPECT_EQ(dynamic_cast<DevAPI_WBFMOCFPModule*>(dev), nullptr);
        EXPECT_EQ(WBFDevPeek::ReplyFlag(dev), 1u);
        // No COSInstance owns these objects, so the caller deletes the device object before the
        // sender it holds.
        delete dev;
        delete sender;
    }
}

// The smart-key rows: the device object holds the connection's one sender;
// 9 reads no trailing report (byte 0), 193 and 218 send cascade packets, 210
// pauses 200 ms.
TEST(COSFactoryCores, SmartKeySenders) {
    struct Case {
        _COSAPI_COSTYPE cos;
        // Captureless lambdas convert to this plain function pointer; each names the SKF row type
        // its device object is built on.
        BaseAPIEx* (*held)(DevAPI*);
    } cases[] = {
        {9, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevKeyRow>>::Sender(d); }},
        {140, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevKeyRow>>::Sender(d); }},
        {169, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUKeyRow>>::Sender(d); }},
        {196, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUKeyRow>>::Sender(d); }},
        {217, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUKeyRow>>::Sender(d); }},
        {220, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUKeyRow>>::Sender(d); }},
        {193, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUartUKeyRow>>::Sender(d); }},
        {218, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevUartUKeyRow>>::Sender(d); }},
        {210, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevSPIKeyRow>>::Sender(d); }},
        {195, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevSerialRow>>::Sender(d); }},
        {219, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevSerialRow>>::Sender(d); }},
        {249, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevCommMassExRow>>::Sender(d); }},
        {248, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDevDiskQX206Row>>::Sender(d); }},
        {188, [](DevAPI* d) -> BaseAPIEx* { return SenderPeek<DevAPI_SKFFamily<SKFDev4202DravelRow>>::Sender(d); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &in), COSRet::OK);
        EXPECT_EQ(c.held(in->m_pDevAPI), in->m_pBaseAPI);
        // Each sender check runs only when the dynamic type matches: 9 and 140 are HID senders,
        // 169 through 220 and 193, 218 are WBF senders, 210 is SPI; 195, 219, 249, 248 and 188
        // skip all three.
        if (auto* hid = dynamic_cast<BaseAPIEx_HIDKey*>(in->m_pBaseAPI)) {
            // 9 switches the override on with value 0, so no trailing report is read; 140 uses the
            // same sender class with the override off.
            EXPECT_EQ(hid->m_hasTrailingReadOverride, c.cos == 9 ? 1 : 0);
            EXPECT_EQ(hid->m_trailingReadOverride, 0);
        }
        if (auto* wbf = dynamic_cast<BaseAPIEx_WBFKey*>(in->m_pBaseAPI)) {
            // Only the two UART key types 193 and 218 send cascade packets; every WBF row here
            // pauses 0.
            EXPECT_EQ(wbf->m_cascade, c.cos == 193 || c.cos == 218);
            EXPECT_EQ(wbf->m_pauseMs, 0u);
        }
        if (auto* spi = dynamic_cast<BaseAPIEx_SPIKey*>(in->m_pBaseAPI)) {
            EXPECT_EQ(spi->m_pauseMs, 200u);
        }
        COSFactory::releaseCOSInstance(in);
    }
}

// The HID rows: the device object holds the connection's one sender; the
// keyboard and the e-wallet loaders read no trailing report whatever the
// block says (override byte 0), the others keep the block's flag.
TEST(COSFactoryCores, HIDSendersAndTheirTrailingRead) {
    struct Case {
        _COSAPI_COSTYPE cos;
        bool overridden;
    } cases[] = {
        {41, true}, {70, false}, {224, false}, {184, false}, {31, true},  {35, true},  {38, true},
        {65, true}, {68, true},  {72, true},   {116, true},  {135, true}, {145, true}, {163, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, c.cos, &in), COSRet::OK);
        auto* sender = dynamic_cast<BaseAPIEx_HIDKey*>(in->m_pBaseAPI);
        ASSERT_NE(sender, nullptr);
        // On for 41 and the ten e-wallet loader types, off for 70, 224 and 184; when on, the
        // override value is 0.
        EXPECT_EQ(sender->m_hasTrailingReadOverride, c.overridden ? 1 : 0);
        EXPECT_EQ(sender->m_trailingReadOverride, 0);
        BaseAPIEx* held = nullptr;
        // Each device class has its own family for the peek; all e-wallet loader rows share
        // DevAPI_EWalletLoader and fall to default.
        switch (c.cos) {
        case 41: held = SenderPeek<DevAPI_HIDKey>::Sender(in->m_pDevAPI); break;
        case 70: held = SenderPeek<DevAPI_HIDLegacyKey>::Sender(in->m_pDevAPI); break;
        case 224: held = SenderPeek<DevAPI_HIDFido>::Sender(in->m_pDevAPI); break;
        case 184: held = SenderPeek<DevAPI_HIDLockFPLoader>::Sender(in->m_pDevAPI); break;
        default: held = SenderPeek<DevAPI_EWalletLoader>::Sender(in->m_pDevAPI); break;
        }
        EXPECT_EQ(held, in->m_pBaseAPI);
        COSFactory::releaseCOSInstance(in);
    }
    // The e-wallets: their own sender, plain channel D0, no override.
    for (_COSAPI_COSTYPE cos : {0u, 1u}) {
        SCOPED_TRACE(cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &in), COSRet::OK);
        auto* sender = dynamic_cast<BaseAPIEx_HIDEWallet*>(in->m_pBaseAPI);
        ASSERT_NE(sender, nullptr);
        EXPECT_EQ(sender->m_hasTrailingReadOverride, 0);
        EXPECT_EQ(sender->m_plainChannel, 0xD0);
        // No current crypt parameter is set when the connection is built.
        EXPECT_EQ(sender->m_pCurCryptParam, nullptr);
        EXPECT_EQ(SenderPeek<DevAPI_HIDEWallet>::Sender(in->m_pDevAPI), in->m_pBaseAPI);
        COSFactory::releaseCOSInstance(in);
    }
    // The USB tools share their sender too.
    for (_COSAPI_COSTYPE cos : {160u, 207u, 221u}) {
        SCOPED_TRACE(cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &in), COSRet::OK);
        // The conditional chain needs a common type, so the first branch is cast to BaseAPIEx* and
        // the others convert to it.
        BaseAPIEx* held = cos == 160
                              ? static_cast<BaseAPIEx*>(SenderPeek<DevAPI_USBEgisBootLoader>::Sender(in->m_pDevAPI))
                          : cos == 207 ? SenderPeek<DevAPI_USBDownloadTool>::Sender(in->m_pDevAPI)
                                       : SenderPeek<DevAPI_Harvik>::Sender(in->m_pDevAPI);
        EXPECT_EQ(held, in->m_pBaseAPI);
        COSFactory::releaseCOSInstance(in);
    }
}

// The USB sensor, threaded and template-store rows: every object on the
// connection's one sender, the COS type in the management object (the
// match-on-sensor Pure class keeps it too), the rows' pauses and option bytes.
TEST(COSFactoryCores, USBSensorThreadedAndTemplateStoreRows) {
    // devCosType is the COS type the management object must hold; fp and tlnb say whether those
    // optional slots are filled, e.g. 134 has a template store but no fingerprint object.
    const struct {
        _COSAPI_COSTYPE cos;
        uint32_t devCosType;
        bool fp;
        bool tlnb;
    } rows[] = {{81, 81, true, false},   {94, 0, false, false},  {106, 106, true, false}, {110, 0, false, false},
                {25, 25, true, false},   {108, 0, false, false}, {63, 63, true, false},   {62, 62, false, false},
                {215, 215, true, false}, {132, 132, true, true}, {133, 133, true, true},  {134, 0, false, true},
                {252, 252, true, true},  {209, 209, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.cos);
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cos, &in), COSRet::OK);
        EXPECT_EQ(WBFDevPeek::Sender(in->m_pDevAPI), in->m_pBaseAPI);
        EXPECT_EQ(WBFDevPeek::CosType(in->m_pDevAPI), r.devCosType);
        EXPECT_EQ(WBFDevPeek::ReplyFlag(in->m_pDevAPI), 1u);
        EXPECT_EQ(SenderPeek<TestAPI_WBFFPModule>::Sender(in->m_pTestAPI), in->m_pBaseAPI);
        EXPECT_EQ(in->m_pFPAPI != nullptr, r.fp);
        // The TLNB family is a template on sender and protocol parameter; the local Peek derives
        // from that instantiation to reach m_sender.
        if (r.tlnb) {
            using TLNBFamily = TLNBAPI_Module<BaseAPIEx_WBFKey, ProtocalParam_WBFKey>;
            struct Peek : TLNBFamily {
                static BaseAPIEx_WBFKey* Sender(TLNBAPI* p) { return dynamic_cast<TLNBFamily*>(p)->*(&Peek::m_sender); }
            };
            EXPECT_EQ(Peek::Sender(in->m_pTLNBAPI), in->m_pBaseAPI);
        }
        COSFactory::releaseCOSInstance(in);
    }
    const struct {
        _COSAPI_COSTYPE cos;
        uint64_t pause;
    } pauses[] = {{106, 0}, {186, 32}, {187, 32}, {197, 10}, {238, 10}};
    for (const auto& r : pauses) {
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, r.cos, &in), COSRet::OK);
        EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(in->m_pBaseAPI)->m_pauseMs, r.pause) << r.cos;
        COSFactory::releaseCOSInstance(in);
    }
    // WBFMOHFPModuleCore keeps an option byte: 0 for 25, 1 for 37 and 166.
    for (const auto& r : {std::pair<_COSAPI_COSTYPE, uint8_t>{25, 0}, {37, 1}, {166, 1}}) {
        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(r.first, &core), COSRet::OK);
        auto* c = dynamic_cast<WBFMOHFPModuleCore*>(core);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->arg<CoreArg::FpOption>(), r.second) << r.first;
        delete core;
    }
}

// The twins no COS type selects: the sender, the Pure management
// object, the test object and, on the template-store twins, the store.
TEST(COSFactoryCores, USBTwinsNoCOSTypeSelects) {
    // The Adv twin takes pause 7 and the data twin pause 10; the TLNB twins take the COS type
    // alone and their senders pause 0.
    WBFMOCAdvFPModulePureCore adv(215, 7);
    WBFMOCDataAdvFPModulePureCore dataAdv(209, 10);
    WBFTLNBMOCFPModulePureCore tlnb(132);
    WBFTLNBQX212MOCFPModulePureCore qx(252);
    const struct {
        CommonCore* core;
        uint64_t pause;
        bool tlnb;
    } twins[] = {{&adv, 7, false}, {&dataAdv, 10, false}, {&tlnb, 0, true}, {&qx, 0, true}};
    for (const auto& t : twins) {
        BaseAPIEx* sender = nullptr;
        // A fresh sender per call, deleted at once; only its pause is checked.
        ASSERT_EQ(t.core->getUserBaseAPI(&sender), COSRet::OK);
        EXPECT_EQ(static_cast<BaseAPIEx_WBFKey*>(sender)->m_pauseMs, t.pause);
        delete sender;
        FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
        EXPECT_EQ(t.core->getFPAPI(&fp), COSRet::OK);
        EXPECT_EQ(fp, nullptr);
        DevAPI* dev = nullptr;
        ASSERT_EQ(t.core->getDevAPI(&dev), COSRet::OK);
        EXPECT_NE(dynamic_cast<DevAPI_WBFMOCFPModulePure*>(dev), nullptr);
        EXPECT_EQ(dynamic_cast<DevAPI_WBFMOCFPModule*>(dev), nullptr);
        delete dev;
        TLNBAPI* store = nullptr;
        ASSERT_EQ(t.core->getTLNBAPI(&store), COSRet::OK);
        // Only the TLNB twins build a store; the others answer OK with null, which delete accepts.
        EXPECT_EQ(dynamic_cast<TLNBAPI_WBFMOH160FPModule*>(store) != nullptr, t.tlnb);
        delete store;
        TestAPI* test = nullptr;
        ASSERT_EQ(t.core->getTestAPI(&test), COSRet::OK);
        EXPECT_NE(dynamic_cast<TestAPI_WBFFPModule*>(test), nullptr);
        delete test;
        // The device, store and self-test objects built above hold this cached sender, so it is
        // deleted only after them.
        BaseAPIEx* cached = nullptr;
        ASSERT_EQ(t.core->getBaseAPI(&cached), COSRet::OK);
        delete cached;
    }
}

// The (COS type, byte) forms, which no row uses, make a sender that puts the
// byte in place of every block's trailing-read flag; the TLNB Pure twin,
// which no COS type selects, builds its management and self-test objects.
TEST(COSFactoryCores, HIDMatchOnChipCoresByDirectConstruction) {
    // The second argument is the override byte: full gets 0 and pure gets 1, and both switch the
    // override on, unlike the factory rows.
    HIDMOCFPModuleCore full(24, 0);
    HIDFPModulePureCore pure(45, 1);
    for (CommonCore* core : {static_cast<CommonCore*>(&full), static_cast<CommonCore*>(&pure)}) {
        BaseAPIEx* sender = nullptr;
        ASSERT_EQ(core->getUserBaseAPI(&sender), COSRet::OK);
        auto* hid = static_cast<BaseAPIEx_HIDKey*>(sender);
        EXPECT_EQ(hid->m_hasTrailingReadOverride, 1u);
        // The override value is the byte each Core was given.
        EXPECT_EQ(hid->m_trailingReadOverride, core == &full ? 0u : 1u);
        delete sender;
    }

    // The TLNB Pure twin is built with 0, and its cached sender keeps the override off.
    HIDTLNBMOCFPModulePureCore twin(0);
    BaseAPIEx* sender = nullptr;
    ASSERT_EQ(twin.getBaseAPI(&sender), COSRet::OK);
    EXPECT_EQ(static_cast<BaseAPIEx_HIDKey*>(sender)->m_hasTrailingReadOverride, 0u);
    DevAPI* dev = nullptr;
    TestAPI* test = nullptr;
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    TLNBAPI* tlnb = reinterpret_cast<TLNBAPI*>(0x1);
    ASSERT_EQ(twin.getDevAPI(&dev), COSRet::OK);
    ASSERT_EQ(twin.getTestAPI(&test), COSRet::OK);
    EXPECT_EQ(*TypeOf(dev), typeid(DevAPI_HIDMOCFPModulePure));
    EXPECT_EQ(*TypeOf(test), typeid(TestAPI_HIDFPModule));
    // The management object holds the twin's cached sender, the pointer getBaseAPI returned.
    EXPECT_EQ(HIDDevPeek::Sender(dev), sender);
    EXPECT_EQ(twin.getFPAPI(&fp), COSRet::OK);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(twin.getTLNBAPI(&tlnb), COSRet::OK);
    EXPECT_EQ(tlnb, nullptr);
    // The objects are deleted before the sender they hold.
    delete dev;
    delete test;
    delete sender;
}

// The serial sensor and threaded rows: the objects share the connection's
// sender, the management object carries the COS type, the rows carry the
// Cores' arguments (the option byte 0; the low-power prefix off for 214, on
// for 216).
struct SerialFPPeek : FPAPI_SerialMOSFPModule {
    using Base = FamilyAPI<FPAPI, BaseAPIEx_SerialFPModule, RecvParser_SModule>;
    // Reads m_sender through the common FamilyAPI base, so one peek serves all six serial
    // fingerprint classes checked below; the cast is unchecked.
    static BaseAPIEx_SerialFPModule* Sender(FPAPI* p) { return static_cast<Base*>(p)->*(&SerialFPPeek::m_sender); }
};
struct SerialDevPeek : DevAPI_SerialMOHFPModule {
    // Reads the COS type through DevAPI_SerialModuleFamily, which covers the MOH, MOH80 and MOC
    // serial device objects alike.
    static uint32_t CosType(DevAPI* p) {
        return static_cast<DevAPI_SerialModuleFamily*>(p)->*(&SerialDevPeek::m_cosType);
    }
};

TEST(COSFactoryCores, SerialSensorAndThreadedRows) {
    // Six rows on five fingerprint classes; every device object must store its own COS type.
    for (_COSAPI_COSTYPE cos : {52u, 91u, 102u, 144u, 214u, 216u}) {
        SCOPED_TRACE("COS type " + std::to_string(cos));
        COSInstance* in = nullptr;
        ASSERT_EQ(COSFactory::getCOSInstance(nullptr, cos, &in), COSRet::OK);
        EXPECT_EQ(SerialFPPeek::Sender(in->m_pFPAPI), in->m_pBaseAPI);
        EXPECT_EQ(SerialDevPeek::CosType(in->m_pDevAPI), cos);
        COSFactory::releaseCOSInstance(in);
    }
    struct PrefixRow {
        _COSAPI_COSTYPE cos;
        bool prefix;
    };
    // Both rows use SerialMOCAdvFPModuleCore; only the prefix argument differs, off for 214 and on
    // for 216.
    for (const PrefixRow& row : {PrefixRow{214, false}, PrefixRow{216, true}}) {
        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(row.cos, &core), COSRet::OK);
        auto* adv = dynamic_cast<SerialMOCAdvFPModuleCore*>(core);
        ASSERT_NE(adv, nullptr);
        EXPECT_EQ(adv->arg<CoreArg::LowPowerPrefix>(), row.prefix) << row.cos;
        delete core;
    }
    // Both option bytes are 0, yet 52 and 144 get different Core classes.
    for (_COSAPI_COSTYPE cos : {52u, 144u}) {
        CommonCore* core = nullptr;
        ASSERT_EQ(COSFactory::getCommonCore(cos, &core), COSRet::OK);
        if (cos == 52) {
            ASSERT_NE(dynamic_cast<SerialMOHFPModuleCore*>(core), nullptr);
            EXPECT_EQ(dynamic_cast<SerialMOHFPModuleCore*>(core)->arg<CoreArg::FpOption>(), 0);
        } else {
            ASSERT_NE(dynamic_cast<SerialMOH80FPModuleCore*>(core), nullptr);
            EXPECT_EQ(dynamic_cast<SerialMOH80FPModuleCore*>(core)->arg<CoreArg::FpOption>(), 0);
        }
        delete core;
    }
}

// The Pure twin of the threaded module, which no COS type selects: its
// sender and the management object alone.
// A serial Pure twin builds the module sender and the Pure management object
// alone.
void ExpectSerialPureTwin(CommonCore& core) {
    // ASSERT_* inside a void helper returns from the helper only, so the calling test carries on
    // after a fatal failure here.
    BaseAPIEx* sender = nullptr;
    ASSERT_EQ(core.getBaseAPI(&sender), COSRet::OK);
    // Exact type: the sender must be BaseAPIEx_SerialFPModule itself, not a subclass.
    EXPECT_TRUE(typeid(*sender) == typeid(BaseAPIEx_SerialFPModule));
    FPAPI* fp = reinterpret_cast<FPAPI*>(0x1);
    TestAPI* test = reinterpret_cast<TestAPI*>(0x1);
    DevAPI* dev = nullptr;
    EXPECT_EQ(core.getFPAPI(&fp), COSRet::OK);
    EXPECT_EQ(fp, nullptr);
    EXPECT_EQ(core.getTestAPI(&test), COSRet::OK);
    EXPECT_EQ(test, nullptr);
    ASSERT_EQ(core.getDevAPI(&dev), COSRet::OK);
    ASSERT_NE(dev, nullptr);
    EXPECT_TRUE(typeid(*dev) == typeid(DevAPI_SerialMOCFPModulePure));
    // The device object goes before the sender it holds.
    delete dev;
    delete sender;
}

TEST(COSFactoryCores, ThreadedModulePureTwin) {
    // (216, true): the prefix comes from the constructor, and true matches what row 216 gives.
    SerialMOCAdvFPModulePureCore core(216, true);
    EXPECT_TRUE(core.arg<CoreArg::LowPowerPrefix>());
    ExpectSerialPureTwin(core);
}

// The threaded identity-record row: one sender shared by its objects, the
// management object with the COS type. Its Pure twin, which no COS type
// selects: the sender and the management object alone.
struct DataFPPeek : FPAPI_SerialMOCDataAdvFPModule {
    using Base = FamilyAPI<FPAPI, BaseAPIEx_SerialFPModule, RecvParser_SModule>;
    static BaseAPIEx_SerialFPModule* Sender(FPAPI* p) { return static_cast<Base*>(p)->*(&DataFPPeek::m_sender); }
};

TEST(COSFactoryCores, ThreadedIdentityRecordModuleAndItsPureTwin) {
    COSInstance* in = nullptr;
    ASSERT_EQ(COSFactory::getCOSInstance(nullptr, 211, &in), COSRet::OK);
    EXPECT_EQ(DataFPPeek::Sender(in->m_pFPAPI), in->m_pBaseAPI);
    EXPECT_EQ(SerialDevPeek::CosType(in->m_pDevAPI), 211u);
    COSFactory::releaseCOSInstance(in);

    // The identity-record twin takes the COS type alone.
    SerialMOCDataAdvFPModulePureCore core(211);
    ExpectSerialPureTwin(core);
}

// ---- the Core pattern ----------------------------------------------------------

TEST(CommonCorePattern, GettersShareTheCachedSender) {
    SerialMOCFPModuleCore core(20);
    BaseAPIEx* s1 = nullptr;
    BaseAPIEx* s2 = nullptr;
    ASSERT_EQ(core.getBaseAPI(&s1), COSRet::OK);
    ASSERT_EQ(core.getBaseAPI(&s2), COSRet::OK);
    // getBaseAPI caches: both calls return the same sender.
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(core.getBaseAPI(nullptr), COSRet::ARGUMENTBAD);

    FPAPI* f1 = nullptr;
    FPAPI* f2 = nullptr;
    ASSERT_EQ(core.getFPAPI(&f1), COSRet::OK);
    ASSERT_EQ(core.getFPAPI(&f2), COSRet::OK);
    // Each getFPAPI builds a new object, yet both hold the cached sender s1, so every object from
    // one Core shares one sender.
    EXPECT_NE(f1, f2);
    EXPECT_EQ(FPPeek::Sender(f1), s1);
    EXPECT_EQ(FPPeek::Sender(f2), s1);
    EXPECT_EQ(core.getFPAPI(nullptr), COSRet::ARGUMENTBAD);
    // The fingerprint objects go before the sender they hold.
    delete f1;
    delete f2;

    // getUserBaseAPI itself builds a new sender each time.
    BaseAPIEx* u1 = nullptr;
    BaseAPIEx* u2 = nullptr;
    ASSERT_EQ(core.getUserBaseAPI(&u1), COSRet::OK);
    ASSERT_EQ(core.getUserBaseAPI(&u2), COSRet::OK);
    EXPECT_NE(u1, u2);
    // The user sender is separate from the cached one, so deleting it leaves the cache intact.
    EXPECT_NE(u1, s1);
    EXPECT_EQ(core.getUserBaseAPI(nullptr), COSRet::ARGUMENTBAD);
    delete u1;
    delete u2;
    // The Core never frees its cached sender.
    delete s1;
}

TEST(CommonCorePattern, GettersNotOverriddenHandOutNull) {
    SerialMOCFPModuleCore core(20);
    AuthAPI* auth = reinterpret_cast<AuthAPI*>(0x1);
    // A getter the Core does not override answers OK and writes null over the 0x1 marker; only a
    // null out pointer is an error.
    EXPECT_EQ(core.getAuthAPI(&auth), COSRet::OK);
    EXPECT_EQ(auth, nullptr);
    EXPECT_EQ(core.getAuthAPI(nullptr), COSRet::ARGUMENTBAD);
    SPIAPI* spi = reinterpret_cast<SPIAPI*>(0x1);
    EXPECT_EQ(core.getSPIAPI(&spi), COSRet::OK);
    EXPECT_EQ(spi, nullptr);
    int* none = reinterpret_cast<int*>(0x1);
    // getNullAPI is a static template that works for any pointee type, here int.
    EXPECT_EQ(CommonCore::getNullAPI(&none), COSRet::OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CommonCore::getNullAPI<int>(nullptr), COSRet::ARGUMENTBAD);
}

// A Core whose sender cannot be built: its getter frees what the out pointer
// held, writes null and answers the sender's code; the cache stays empty.
struct TrackedTest : TestAPI {
    // Sets *gone on destruction so the check can see the getter freed the object it replaced.
    explicit TrackedTest(BaseAPIEx*, bool* gone) : m_gone(gone) {}
    ~TrackedTest() override { *m_gone = true; }
    bool* m_gone;
};

class FailingSenderCore : public CommonCore {
public:
    // COS type 999 is in no table.
    FailingSenderCore() : CommonCore(999) {}
    // Counts each build and fails it with COMMUNICATE_FAIL; a null out pointer still gives
    // ARGUMENTBAD.
    uint32_t getUserBaseAPI(BaseAPIEx** out) override {
        calls++;
        return out == nullptr ? COSRet::ARGUMENTBAD : COSRet::COMMUNICATE_FAIL;
    }
    // newAPI builds TrackedTest on the Core's sender with &made as the extra argument; with every
    // sender build failing, no object is made.
    uint32_t getTestAPI(TestAPI** out) override { return newAPI<TestAPI, BaseAPIEx, TrackedTest>(out, &made); }
    int calls = 0;
    bool made = false;
};

TEST(CommonCorePattern, GetterWithoutSender) {
    FailingSenderCore core;
    bool gone = false;
    TestAPI* held = new TrackedTest(nullptr, &gone);
    EXPECT_EQ(core.getTestAPI(&held), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(held, nullptr);
    EXPECT_TRUE(gone);
    // A second attempt builds the sender again, so calls reaches 2.
    EXPECT_EQ(core.getTestAPI(&held), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(core.calls, 2) << "a failed build is not cached";
    // A null out pointer fails before any sender build, so calls stays 2.
    EXPECT_EQ(core.getTestAPI(nullptr), COSRet::ARGUMENTBAD);
    EXPECT_EQ(core.calls, 2);
    BaseAPIEx* s = reinterpret_cast<BaseAPIEx*>(0x1);
    // getBaseAPI leaves its out pointer untouched on failure, unlike the typed getter, which wrote
    // null.
    EXPECT_EQ(core.getBaseAPI(&s), COSRet::COMMUNICATE_FAIL);
    EXPECT_EQ(s, reinterpret_cast<BaseAPIEx*>(0x1));
}

// ---- teardown order -------------------------------------------------------------

std::vector<std::string>* g_order = nullptr;

// Logs its destruction and clears alive, which ThreadedFP's worker checks on every turn.
struct OrderedSender : BaseAPIEx {
    ~OrderedSender() override {
        g_order->push_back("sender");
        alive.store(false);
    }
    // Atomic because the worker thread reads it while the test thread may destroy the sender.
    std::atomic<bool> alive{true};
    // Counts worker turns; the constructor waits for the first one.
    std::atomic<uint64_t> uses{0};
};

// A fingerprint object with a worker thread that keeps using the sender
// until its destructor joins it.
struct ThreadedFP : FPAPI {
    // The constructor spins until the worker has used the sender once, so the thread is running
    // before the instance exists.
    explicit ThreadedFP(OrderedSender* sender) : m_sender(sender) {
        m_worker = std::thread([this] {
            while (!m_stop.load()) {
                // If the sender went first, alive would be false here and the expectation would
                // fail from the worker thread.
                EXPECT_TRUE(m_sender->alive.load()) << "worker saw a deleted sender";
                m_sender->uses.fetch_add(1);
                std::this_thread::yield();
            }
        });
        while (m_sender->uses.load() == 0) std::this_thread::yield();
    }
    // Stops and joins before logging, so FPAPI enters the order only after the worker has ended.
    ~ThreadedFP() override {
        m_stop.store(true);
        m_worker.join();
        g_order->push_back("FPAPI");
    }
    OrderedSender* m_sender;
    std::atomic<bool> m_stop{false};
    std::thread m_worker;
};

struct OrderedDev : DevAPI {
    // The two queries are overridden with stubs returning 0.
    uint32_t getSupportedDevInfo(unsigned int*) override { return 0; }
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return 0; }
    // Logs DevAPI so its place among the other objects can be checked.
    ~OrderedDev() override { g_order->push_back("DevAPI"); }
};

// The template store has no default operations.
struct TLNBStub : TLNBAPI {
    uint32_t setSelfData(void*, void*, const unsigned char*, uint64_t) override { return 0; }
    uint32_t setTemplate(void*, void*, const _COSAPI_FPRecord*, const unsigned char*, uint64_t) override { return 0; }
    uint32_t getTemplate(void*, void*, const _COSAPI_FPRecord*, unsigned char*, uint64_t*) override { return 0; }
    uint32_t setHash(void*, void*, const _COSAPI_FPRecord*, const unsigned char*, uint64_t) override { return 0; }
    uint32_t getHash(void*, void*, const _COSAPI_FPRecord*, unsigned char*, uint64_t*) override { return 0; }
    uint32_t setFingerName(void*, void*, const _COSAPI_FPRecord*, const char*) override { return 0; }
    uint32_t getFingerName(void*, void*, const _COSAPI_FPRecord*, char*, uint64_t*) override { return 0; }
    uint32_t sendFidoCommand(void*, void*, const unsigned char*, uint64_t, unsigned char*, uint64_t*) override {
        return 0;
    }
    uint32_t setMultiFingerFlag(void*, void*, uint8_t) override { return 0; }
    uint32_t getMultiFingerFlag(void*, void*, uint8_t*) override { return 0; }
};

// Nor has the card reader.
struct ReaderStub : ReaderAPI {
    uint32_t powerOn(void*, void*, uint64_t, unsigned char*, uint64_t*) override { return 0; }
    uint32_t powerOff(void*, void*, uint64_t) override { return 0; }
    uint32_t sendAPDU(void*, void*, uint64_t, const unsigned char*, uint64_t, unsigned char*, uint64_t*) override {
        return 0;
    }
    uint32_t warmReset(void*, void*, uint64_t, unsigned char*, uint64_t*) override { return 0; }
    uint32_t coldReset(void*, void*, uint64_t, unsigned char*, uint64_t*) override { return 0; }
};

// The SPI bridge has no default operations.
struct SPIStub : SPIAPI {
    uint32_t sensorSetReset(void*, void*, uint8_t) override { return 0; }
    uint32_t setCS(void*, void*, uint8_t) override { return 0; }
    uint32_t spiWrite(void*, void*, const unsigned char*, uint64_t) override { return 0; }
    uint32_t spiRead(void*, void*, unsigned char*, uint64_t*) override { return 0; }
    uint32_t getIntLevel(void*, void*, uint8_t*) override { return 0; }
};

template <class Base>
struct Ordered : Base {
    // The name must outlive the object; string literals do.
    explicit Ordered(const char* name) : m_name(name) {}
    ~Ordered() override { g_order->push_back(m_name); }
    const char* m_name;
};

// The smart-key interface is abstract: a binding without a sender stands in.
struct OrderedSKF : SKFBinding<SKFSerialTraits> {
    // A binding with no sender, used only for its logged destruction.
    OrderedSKF() : SKFBinding(nullptr) {}
    ~OrderedSKF() override { g_order->push_back("SKFAPI"); }
};

// The instance takes the sender and DevAPI first, then the rest in slot order, fourteen objects in
// all. Destruction must run through the family objects in slot order, then DevAPI, then the
// sender, so ThreadedFP's worker never sees a deleted sender.
TEST(COSInstanceTeardown, ObjectsGoBeforeTheSender) {
    std::vector<std::string> order;
    g_order = &order;
    {
        OrderedSender* sender = new OrderedSender();
        COSInstance instance(sender, new OrderedDev(), new Ordered<EWalletAPI>("EWalletAPI"), new ThreadedFP(sender),
                             new Ordered<AuthAPI>("AuthAPI"), new OrderedSKF(), new Ordered<DiskAPI>("DiskAPI"),
                             new Ordered<TestAPI>("TestAPI"), new Ordered<ReaderStub>("ReaderAPI"),
                             new Ordered<KVRWAPI>("KVRWAPI"), new Ordered<TaxAPI>("TaxAPI"),
                             new Ordered<PrinterAPI>("PrinterAPI"), new Ordered<TLNBStub>("TLNBAPI"),
                             new Ordered<SPIStub>("SPIAPI"));
        EXPECT_EQ(instance.m_pBaseAPI, sender);
        EXPECT_NE(instance.m_pDevAPI, nullptr);
        EXPECT_NE(dynamic_cast<OrderedDev*>(instance.m_pDevAPI), nullptr) << "device-management object in its slot";
    }
    // DevAPI is left out of slot order and goes after all the family objects, just before the
    // sender.
    const std::vector<std::string> want = {"EWalletAPI", "FPAPI",     "AuthAPI", "SKFAPI", "DiskAPI",
                                           "TestAPI",    "ReaderAPI", "KVRWAPI", "TaxAPI", "PrinterAPI",
                                           "TLNBAPI",    "SPIAPI",    "DevAPI",  "sender"};
    EXPECT_EQ(order, want);
    // Cleared because order goes out of scope at the end of the test.
    g_order = nullptr;
}

TEST(COSInstanceTeardown, FamilyObjectsCanGoFirst) {
    std::vector<std::string> order;
    g_order = &order;
    {
        OrderedSender* sender = new OrderedSender();
        // Null slots are accepted, here ten of the fourteen.
        COSInstance instance(sender, new OrderedDev(), nullptr, new ThreadedFP(sender), nullptr, nullptr, nullptr,
                             new Ordered<TestAPI>("TestAPI"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        // Frees and nulls the family objects but keeps DevAPI and the sender; the destructor later
        // frees those two, DevAPI first.
        instance.releaseFamilyObjects();
        EXPECT_EQ(instance.m_pFPAPI, nullptr);
        EXPECT_EQ(instance.m_pTestAPI, nullptr);
        EXPECT_NE(instance.m_pDevAPI, nullptr);
        EXPECT_EQ(instance.m_pBaseAPI, sender);
        EXPECT_EQ(order, (std::vector<std::string>{"FPAPI", "TestAPI"}));
    }
    // The destructor adds only DevAPI and the sender, since the family slots are already null.
    EXPECT_EQ(order, (std::vector<std::string>{"FPAPI", "TestAPI", "DevAPI", "sender"}));
    g_order = nullptr;
}

}  // namespace
