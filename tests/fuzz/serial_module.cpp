// Serial module replies driven up through the fingerprint and
// device-management operations of the serial module and its loaders: a
// connection's objects over a scripted line on the fake transport, entered
// through the COSAPI_* facade (and the family objects for what the facade
// does not reach). Each command the library writes is answered by the next
// reply of the script: framed, raw, noisy, with a bad CRC, with length
// 0xFFFF, SM4-encrypted, cut short, silent or as a lock packet.
//
// Input: a set-up byte (COS type in bits 0-2 and 6, connect-time preparation
// first, session key in force, low-power prefix), the number of operations, two bytes per
// operation (which, and an argument), then the replies (fuzz_support.h).
#include <cstring>
#include <memory>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCFPModule.h"
#include "COSAPI/fingerprint/TestAPI.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

// Cap handed to qvfuzz::Operations on how many operations one input may run.
constexpr size_t kMaxOperations = 4;
constexpr size_t kMaxReplies = 64;

// What every operation receives: the facade context, the timed device context, and the operation's
// argument byte, from which each operation picks its variant.
struct Call {
    _COSAPIContext* ctx;
    _cosDeviceContext* dc;
    uint8_t arg;
};

void Progress(void*, unsigned long) {}

// The flag group is picked by arg % 5. For example, arg 0x03 asks for the module version alone.
// With bit 7 set and a device object present, the flags become whatever getSupportedDevInfo
// writes, and its return code is ignored.
uint32_t DeviceInfo(const Call& c) {
    static const uint32_t kFlags[] = {
        COSAPI_DEVINFO_SERIALNUMBER | COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_FPCAPACITY |
            COSAPI_DEVINFO_FPSTARTINDEX,
        COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_ENROLLPHASETIMES,
        COSAPI_DEVINFO_PRODUCTID,
        COSAPI_DEVINFO_MODULEVERSION,
        COSAPI_DEVINFO_ALL,
    };
    // Everything the object offers, or one group of fields.
    unsigned int flags = kFlags[c.arg % 5];
    DevAPI* dev = c.ctx->instance->m_pDevAPI;
    if ((c.arg & 0x80) && dev != nullptr) dev->getSupportedDevInfo(&flags);
    _COSAPI_DevInfo info;
    // Zeroed so that any field the call leaves unfilled holds a known value.
    memset(&info, 0, sizeof(info));
    return COSAPI_GetDeviceInfo(c.ctx, c.dc, flags, &info);
}

// Enrolls at record index arg with six presses and flag1 taken from bit 0. The message is freed
// whatever the call returns.
uint32_t Enroll(const Call& c) {
    _COSAPI_EnrollFPMessage m;
    COSAPI_InitEnrollFPMessage(&m);
    COSAPI_InitFPRecord_Index(&m.record, c.arg);
    m.pressCount = 6;
    m.flag1 = c.arg & 1;
    uint32_t ret = COSAPI_EnrollFP(c.ctx, c.dc, &m);
    COSAPI_FreeEnrollFPMessage(&m);
    return ret;
}

uint32_t EnrollState(const Call& c) {
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    uint32_t ret = COSAPI_GetEnrollFPStateEx(c.ctx, c.dc, nullptr, &record);
    COSAPI_FreeFPRecord(&record);
    return ret;
}

// Bit 0 picks a list verify or a single one. For a list, count = (arg >> 1) % 4 records are used,
// but count + 1 are allocated, so arg 0x01 sends an empty list over a one-record allocation. Arg
// 0x07 gives count 3 with indices 0, 7 and 14. An allocation failure returns 0 so the input simply
// moves on.
uint32_t Verify(const Call& c) {
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    _COSAPI_FPRecord* list = nullptr;
    const uint64_t count = (c.arg >> 1) % 4;
    if (c.arg & 1) {
        if (COSAPI_NewFPRecord(count + 1, &list) != 0) return 0;
        for (uint64_t i = 0; i < count; ++i) COSAPI_InitFPRecord_Index(&list[i], i * 7);
        m.mode = COSAPI_VERIFY_LIST;
        m.list.records = list;
        m.list.count = count;
    } else {
        m.mode = COSAPI_VERIFY_ONE;
        COSAPI_InitFPRecord_Index(&m.record, c.arg >> 1);
        m.verifyParam = 50;
    }
    uint32_t ret = COSAPI_VerifyFP(c.ctx, c.dc, &m);
    COSAPI_FreeVerifyFPMessage(&m);
    // Deleted with the same count + 1 it was created with, not with the count sent.
    if (list != nullptr) COSAPI_DeleteFPRecord(list, count + 1);
    return ret;
}

// count is 0 to 2, never more than the two results allocated. With bit 7 set, only the count is
// asked for, with no result array.
uint32_t VerifyState(const Call& c) {
    uint64_t count = c.arg % 3;
    if (c.arg & 0x80) return COSAPI_GetVerifyFPState(c.ctx, c.dc, nullptr, &count);
    _COSAPI_VerifyFPResult* results = nullptr;
    if (COSAPI_NewVerifyFPResult(2, &results) != 0) return 0;
    uint32_t ret = COSAPI_GetVerifyFPStateEx(c.ctx, c.dc, nullptr, results, &count);
    COSAPI_DeleteVerifyFPResult(results, 2);
    return ret;
}

// Arg 0 asks with no records and a count of 0. Otherwise arg records are allocated, offered as the
// count, and deleted with that same number.
uint32_t List(const Call& c) {
    uint64_t count = c.arg;
    if (c.arg == 0) return COSAPI_GetFPList(c.ctx, c.dc, nullptr, &count);
    _COSAPI_FPRecord* records = nullptr;
    if (COSAPI_NewFPRecord(c.arg, &records) != 0) return 0;
    uint32_t ret = COSAPI_GetFPList(c.ctx, c.dc, records, &count);
    COSAPI_DeleteFPRecord(records, c.arg);
    return ret;
}

uint32_t Delete(const Call& c) {
    // Arg 0 passes no records at all. Otherwise bit 0 picks one or two records: arg 5 deletes
    // indices 5 and 6.
    if (c.arg == 0) return COSAPI_DeleteFP(c.ctx, c.dc, nullptr, 0);
    _COSAPI_FPRecord records[2];
    COSAPI_InitFPRecord_Index(&records[0], c.arg);
    COSAPI_InitFPRecord_Index(&records[1], c.arg + 1);
    return COSAPI_DeleteFP(c.ctx, c.dc, records, 1 + (c.arg & 1));
}

uint32_t SensorImage(const Call& c) {
    // The image type is arg % 5. With bit 7 set, a null buffer and length 0 only query the size.
    const uint8_t type = c.arg % 5;
    uint64_t length = 0;
    if (c.arg & 0x80) return COSAPI_GetSensorImage(c.ctx, c.dc, type, nullptr, &length);
    // Room for a small image, or for the largest chunked one.
    length = (c.arg & 0x40) ? 64 : 256 * FPAPI_SerialMOCFPModule::kChunkSize;
    std::unique_ptr<unsigned char[]> image(new unsigned char[length]);
    return COSAPI_GetSensorImage(c.ctx, c.dc, type, image.get(), &length);
}

uint32_t Sign(const Call& c) {
    // A 32-byte digest with 1, 2, 3 in front and zeros after. The signature room is arg bytes, and
    // it is null when arg is 0.
    const unsigned char data[32] = {1, 2, 3};
    std::vector<unsigned char> sig(c.arg);
    unsigned long length = sig.size();
    return COSAPI_SignWithSM2(c.ctx, c.dc, data, sizeof(data), sig.empty() ? nullptr : sig.data(), &length);
}

uint32_t CryptKey(const Call& c) {
    // Bit 0 sets an empty key (null, length 0); otherwise the test SM4 key is used.
    if (c.arg & 1) return COSAPI_SetCommCryptKey(c.ctx, c.dc, nullptr, 0);
    return COSAPI_SetCommCryptKey(c.ctx, c.dc, qvfuzz::kSm4Key.data(), qvfuzz::kSm4Key.size());
}

uint32_t ImportKey(const Call& c) {
    const unsigned char blob[48] = {0x30};
    // The length is arg % 48, so it runs from 0 to 47 bytes and never covers the whole blob.
    return COSAPI_ImportCommCryptKey(c.ctx, c.dc, blob, c.arg % sizeof(blob));
}

uint32_t SwitchSpeed(const Call& c) {
    // Picked by arg % 6. The last entry, 1234, is not one of the common serial rates.
    static const unsigned int kRates[] = {9600, 19200, 38400, 57600, 115200, 1234};
    return COSAPI_SwitchSerialParameter(c.ctx, c.dc, kRates[c.arg % 6], 0, 0, 0, 0);
}

uint32_t PassThrough(const Call& c) {
    // The reply room is arg * 4 bytes, null when arg is 0. Bit 0 uses SendCommand. Otherwise the
    // type is 1 + (arg >> 1) % 4, so arg 6 gives type 4 with 24 bytes of room.
    const unsigned char framed[] = {0xEF, 0x01, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xF2, 0xD4, 0x9D};
    std::vector<unsigned char> reply(static_cast<size_t>(c.arg) * 4);
    unsigned long length = reply.size();
    unsigned char* out = reply.empty() ? nullptr : reply.data();
    if (c.arg & 1) return COSAPI_SendCommand(c.ctx, c.dc, framed, sizeof(framed), out, &length);
    const auto type = static_cast<_COSAPI_CMDSET_TYPE>(1 + (c.arg >> 1) % 4);
    return COSAPI_SendCommandEx(c.ctx, c.dc, type, framed, sizeof(framed), out, &length);
}

uint32_t ToLoader(const Call& c) {
    // arg % 3 picks among the three loader-switch variants.
    switch (c.arg % 3) {
    case 0: return COSAPI_FPModule_ToLoader(c.ctx, c.dc, 0, 0);
    case 1: return COSAPI_FPModule_ToLoader_V2(c.ctx, c.dc, 0, 0);
    default: return COSAPI_FPModule_ToLoader_V3(c.ctx, c.dc, 0, 0);
    }
}

uint32_t WriteSN(const Call& c) {
    const unsigned char sn[32] = {'Q', 'V'};
    // A serial number of "QV" followed by zeros, cut to arg % 32 bytes.
    return COSAPI_FPModule_WriteSN(c.ctx, c.dc, sn, c.arg % sizeof(sn));
}

uint32_t Challenge(const Call& c) {
    // Room of arg bytes, null when arg is 0.
    std::vector<unsigned char> out(c.arg);
    unsigned long length = out.size();
    return COSAPI_FPModule_GetChallenge(c.ctx, c.dc, out.empty() ? nullptr : out.data(), &length);
}

// Calls the family's test object directly with the raw handle, bypassing the facade. It returns 0
// when the family has no test object.
uint32_t SelfTest(const Call& c) {
    TestAPI* test = c.ctx->instance->m_pTestAPI;
    if (test == nullptr) return 0;
    switch (c.arg % 3) {
    // testSM4 takes arg >> 2; testSM2 gets arg bytes of room.
    case 0: return test->testSM4(c.ctx->hDev, c.dc, c.arg >> 2);
    case 1: {
        std::vector<unsigned char> out(c.arg);
        uint64_t length = out.size();
        return test->testSM2(c.ctx->hDev, c.dc, out.empty() ? nullptr : out.data(), &length);
    }
    default: return test->checkDeviceValid(c.ctx->hDev, c.dc);
    }
}

uint32_t LineCalibration(const Call& c) {
    // Runs only when the device object is the serial match-on-chip module; otherwise it returns 0.
    auto* dev = dynamic_cast<DevAPI_SerialMOCFPModule*>(c.ctx->instance->m_pDevAPI);
    return dev != nullptr ? dev->calibrate_communication(c.ctx->hDev, c.dc) : 0;
}

uint32_t ModuleOnly(const Call& c) {
    // Runs only on the serial module's own fingerprint object. Case 1 deletes three templates
    // starting at index arg.
    auto* fp = dynamic_cast<FPAPI_SerialMOCFPModule*>(c.ctx->instance->m_pFPAPI);
    if (fp == nullptr) return 0;
    switch (c.arg % 3) {
    case 0: {
        _AutoModuleSysParam param;
        return fp->readSysPara(c.ctx->hDev, c.dc, &param);
    }
    case 1: return fp->deleteCharacter(c.ctx->hDev, c.dc, c.arg, 3);
    default: return fp->deleteAllCharacters(c.ctx->hDev, c.dc);
    }
}

// Operations the serial module does not have answer without the line (the
// sensor and threaded families may have some).
uint32_t Unsupported(const Call& c) {
    // One record, buffer and length are shared by all eight cases. The SDCP call is handed the
    // same length variable for all three sizes.
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord_Index(&record, 1);
    unsigned char buf[64];
    uint64_t length = sizeof(buf);
    char name[32];
    uint8_t state = 0;
    _COSAPI_FPSensorParam param;
    switch (c.arg % 8) {
    case 0: return COSAPI_EnrollImage(c.ctx, c.dc);
    case 1: return COSAPI_GetEnrollFPData(c.ctx, c.dc, buf, &length);
    case 2: return COSAPI_ReadFPName(c.ctx, c.dc, &record, name, &length);
    case 3: return COSAPI_GetFPSensorParam(c.ctx, c.dc, &param);
    case 4: return COSAPI_GetFPVerifyState(c.ctx, c.dc, &record, &state);
    case 5: {
        // Room for the one record (the families with a BIOS table fill it).
        uint64_t count = 1;
        return COSAPI_GetFPList_BIOS(c.ctx, c.dc, &record, &count);
    }
    case 6: return COSAPI_IsFPRecordsEqual(c.ctx, c.dc, &record, &record);
    default: return COSAPI_SDCP_GetCertSizes(c.ctx, c.dc, &length, &length, &length);
    }
}

uint32_t Firmware(const Call& c) {
    // One loader record (E0 01 00 00 00, length 4, data) twice.
    const unsigned char image[] = {0xE0, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 1, 2, 3, 4,
                                   0xE0, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 5, 6, 7, 8};
    // The length is arg % 23, from 0 to 22 bytes, so most values cut a record part way. Bit 7
    // picks download over update.
    const unsigned long length = c.arg % (sizeof(image) + 1);
    if (c.arg & 0x80) return COSAPI_FPModule_DownloadCOS(c.ctx, c.dc, image, length, Progress, nullptr);
    return COSAPI_FPModule_UpdateCOS(c.ctx, c.dc, image, length, Progress, nullptr);
}

uint32_t Misc(const Call& c) {
    // arg % 5 picks one device-management call with fixed arguments.
    switch (c.arg % 5) {
    case 0: return COSAPI_FormatDevice(c.ctx, c.dc, 0, nullptr, 0);
    case 1: return COSAPI_FPModule_ClearCOS(c.ctx, c.dc);
    case 2: return COSAPI_Control_LED(c.ctx, c.dc, 1, 1);
    case 3: return COSAPI_SetUSBSelectiveSuspend(c.ctx, c.dc, 1);
    default: return COSAPI_FPModule_SetDownloadBaseAddress(c.ctx, c.dc, 0x1000);
    }
}

uint32_t Connect(const Call& c) {
    DevAPI* dev = c.ctx->instance->m_pDevAPI;
    const unsigned char name[] = "/dev/ttyQV0";
    // The length passed is sizeof, which counts the terminating NUL.
    return dev != nullptr ? dev->initdevice(c.ctx->hDev, c.dc, name, sizeof(name)) : 0;
}

uint32_t Abort(const Call& c) {
    return COSAPI_AbortFP(c.ctx, c.dc);
}

uint32_t Calibrate(const Call& c) {
    return COSAPI_CalibrateFP(c.ctx, c.dc);
}

using Operation = uint32_t (*)(const Call&);
// Indexed by each operation's first byte modulo the table's 25 entries.
const Operation kOperations[] = {
    Connect,     DeviceInfo,  Enroll,    EnrollState, Verify,    VerifyState, List,
    Abort,       Delete,      Calibrate, SensorImage, Sign,      CryptKey,    ImportKey,
    SwitchSpeed, PassThrough, ToLoader,  WriteSN,     Challenge, SelfTest,    LineCalibration,
    ModuleOnly,  Unsupported, Firmware,  Misc,
};

// Picked by the set-up's bits 0-2 and 6: the second row holds the threaded
// match-on-chip families (their workers poll over the serial link) and the
// families that drive the module as a sensor.
const _COSAPI_COSTYPE kCosTypes[] = {20, 20, 20, 20, 47, 32, 213, 227, 214, 216, 211, 91, 52, 102, 144, 214};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept across inputs; Script replaces its replies for each run.
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input in(data, size);
    // Set-up bits: 0-2 and 6 give the COS type, 3 connects first, 4 sets the test key block, 5
    // sets the low-power prefix.
    const uint8_t setup = in.byte();
    const auto ops = qvfuzz::Operations(in, kMaxOperations);
    line.Script(qvfuzz::NextReplies(in, kMaxReplies));

    _COSAPIContext* ctx = nullptr;
    // Bits 0-2 give 0 to 7 and bit 6 adds 8. For example, setup 0x41 gives index 9, type 216. A
    // failed context set-up ends the run.
    if (COSAPI_Inner_InitContext(&ctx, line.handle(), kCosTypes[(setup & 0x07) | ((setup >> 3) & 0x08)]) != 0) return 0;
    _cosDeviceContext dc = qvfuzz::TimedContext(100);

    // Only the serial module's sender takes the key block and the low-power prefix; other families
    // skip both.
    if (auto* sender = dynamic_cast<BaseAPIEx_SerialFPModule*>(ctx->instance->m_pBaseAPI)) {
        if (setup & 0x10) {
            qvfuzz::UseTestKeyBlock(*sender);
        }
        sender->setLowPowerPrefix((setup & 0x20) != 0);
    }
    // Connect-time preparation runs before the listed operations, with argument 0.
    if (setup & 0x08) Connect(Call{ctx, &dc, 0});
    for (const auto& op : ops) {
        const size_t count = sizeof(kOperations) / sizeof(kOperations[0]);
        kOperations[op.first % count](Call{ctx, &dc, op.second});
    }
    // Freed on every run, so each input starts from a fresh context.
    COSAPI_Inner_FreeContext(ctx);
    return 0;
}
