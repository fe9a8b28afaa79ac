// Forwarded operations of the facade: each one reaches its slot's operation
// with the connection's device handle, the caller's device context and its
// further arguments unchanged, and returns the operation's code unchanged.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/fingerprint/FPAPI.h"
#include "COSAPI/secondary/AuthAPI.h"

namespace {

using Args = std::vector<uintptr_t>;

struct Call {
    std::string op;
    Args args;
};

template <class T>
uintptr_t U(T v) {
    if constexpr (std::is_pointer<T>::value) {
        return reinterpret_cast<uintptr_t>(v);
    } else {
        return static_cast<uintptr_t>(v);
    }
}

template <class T>
T* Fake(uintptr_t v) {
    return reinterpret_cast<T*>(v);
}

struct Recorder {
    std::vector<Call> calls;
    uint32_t ret = 0;
    uint32_t Rec(const char* op, Args args) {
        calls.push_back({op, std::move(args)});
        return ret;
    }
};

Recorder* g_rec = nullptr;

#define QV_REC(...) g_rec->Rec(__func__, {__VA_ARGS__})

class RecFP : public FPAPI {
public:
    uint32_t enrollFP(void* h, void* c, const _COSAPI_EnrollFPMessage* m) override { return QV_REC(U(h), U(c), U(m)); }
    uint32_t getEnrollFPState(void* h, void* c, const _COSAPI_GetFPStatusParam* p, _COSAPI_FPRecord* r) override {
        return QV_REC(U(h), U(c), U(p), U(r));
    }
    uint32_t verifyFP(void* h, void* c, const _COSAPI_VerifyFPMessage* m) override { return QV_REC(U(h), U(c), U(m)); }
    uint32_t verifyFP(void* h, void* c, uint16_t index) override {
        return g_rec->Rec("verifyFP(index)", {U(h), U(c), U(index)});
    }
    uint32_t getVerifyFPState(void* h, void* c, const _COSAPI_GetFPStatusParam* p, _COSAPI_VerifyFPResult* r,
                              uint64_t* n) override {
        return QV_REC(U(h), U(c), U(p), U(r), U(n));
    }
    uint32_t abortFP(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t calibrateFP(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t getFPList(void* h, void* c, _COSAPI_FPRecord* r, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(r), U(n));
    }
    uint32_t getFPListBios(void* h, void* c, _COSAPI_FPRecord* r, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(r), U(n));
    }
    uint32_t deleteFP(void* h, void* c, const _COSAPI_FPRecord* r, uint64_t n) override {
        return QV_REC(U(h), U(c), U(r), U(n));
    }
    uint32_t getEnrollFPData(void* h, void* c, unsigned char* d, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(d), U(n));
    }
    uint32_t getEnrollFPModule(void* h, void* c, unsigned char* d, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(d), U(n));
    }
    uint32_t importFPData(void* h, void* c, const unsigned char* d, uint64_t n) override {
        return QV_REC(U(h), U(c), U(d), U(n));
    }
    uint32_t importFPModule(void* h, void* c, const unsigned char* d, uint64_t n) override {
        return QV_REC(U(h), U(c), U(d), U(n));
    }
    uint32_t enrollImage(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t getSensorImage(void* h, void* c, uint8_t t, unsigned char* d, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(t), U(d), U(n));
    }
    uint32_t writeFPName(void* h, void* c, const _COSAPI_FPRecord* r, const char* name) override {
        return QV_REC(U(h), U(c), U(r), U(name));
    }
    uint32_t readFPName(void* h, void* c, const _COSAPI_FPRecord* r, char* name, uint64_t* n) override {
        return QV_REC(U(h), U(c), U(r), U(name), U(n));
    }
    uint32_t isFPRecordsEqual(void* h, void* c, const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) override {
        return QV_REC(U(h), U(c), U(a), U(b));
    }
    uint32_t getFPVerifyState(void* h, void* c, const _COSAPI_FPRecord* r, uint8_t* s) override {
        return QV_REC(U(h), U(c), U(r), U(s));
    }
    uint32_t setFPSensorParam(void* h, void* c, const _COSAPI_FPSensorParam* p) override {
        return QV_REC(U(h), U(c), U(p));
    }
    uint32_t getFPSensorParam(void* h, void* c, _COSAPI_FPSensorParam* p) override { return QV_REC(U(h), U(c), U(p)); }
    uint32_t get_cert_sizes(void* h, void* c, uint64_t* a, uint64_t* b, uint64_t* d) override {
        return QV_REC(U(h), U(c), U(a), U(b), U(d));
    }
    uint32_t connect_secure(void* h, void* c, const _COSAPI_SDCP_Handshake_Host* host,
                            _COSAPI_SDCP_Handshake_Device** dev) override {
        return QV_REC(U(h), U(c), U(host), U(dev));
    }
    uint32_t reconnect_secure(void* h, void* c, const _COSAPI_SDCP_Reconnect_Host* host,
                              _COSAPI_SDCP_Reconnect_Device** dev) override {
        return QV_REC(U(h), U(c), U(host), U(dev));
    }
    uint32_t enroll_begin(void* h, void* c, _COSAPI_DATA_BLOB** b) override { return QV_REC(U(h), U(c), U(b)); }
    uint32_t enroll_commit(void* h, void* c, const _COSAPI_DATA_BLOB* b) override { return QV_REC(U(h), U(c), U(b)); }
    uint32_t enroll_discard(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t identify_confirm(void* h, void* c, const _COSAPI_DATA_BLOB* b, _COSAPI_DATA_BLOB** o1,
                              _COSAPI_DATA_BLOB** o2) override {
        return QV_REC(U(h), U(c), U(b), U(o1), U(o2));
    }
    uint32_t get_secure_fp_list(void* h, void* c, _COSAPI_SDCP_SecureFingerType t, _COSAPI_FPRecord* r,
                                uint64_t* n) override {
        return QV_REC(U(h), U(c), U(t), U(r), U(n));
    }
    uint32_t set_cert_protect(void* h, void* c, bool on) override { return QV_REC(U(h), U(c), U(on)); }
};

// The variable-argument operations unpack their lists in the documented types.
class RecDev : public DevAPI {
public:
    uint32_t getSupportedDevInfo(unsigned int* mask) override { return QV_REC(U(mask)); }
    uint32_t getDeviceInfo(void* h, void* c, unsigned int flags, _COSAPI_DevInfo* info) override {
        return QV_REC(U(h), U(c), U(flags), U(info));
    }
    uint32_t formatDevice(void* h, void* c, unsigned char k, const unsigned char* d, unsigned long n) override {
        return QV_REC(U(h), U(c), U(k), U(d), U(n));
    }
    uint32_t signWithSM2(void* h, void* c, const unsigned char* d, unsigned long n, unsigned char* s,
                         unsigned long* sn) override {
        return QV_REC(U(h), U(c), U(d), U(n), U(s), U(sn));
    }
    uint32_t initdevice(void* h, void* c, const unsigned char* name, unsigned long n) override {
        return QV_REC(U(h), U(c), U(name), U(n));
    }
    uint32_t uninitdevice(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t clearCOS(void* h, void* c, ...) override { return QV_REC(U(h), U(c)); }
    uint32_t downloadCOS(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        const unsigned char* image = va_arg(ap, const unsigned char*);
        unsigned long length = va_arg(ap, unsigned long);
        COSAPI_ProgressCallback cb = va_arg(ap, COSAPI_ProgressCallback);
        void* user = va_arg(ap, void*);
        va_end(ap);
        return QV_REC(U(h), U(c), U(image), U(length), reinterpret_cast<uintptr_t>(cb), U(user));
    }
    uint32_t updateCOS(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        const unsigned char* image = va_arg(ap, const unsigned char*);
        unsigned long length = va_arg(ap, unsigned long);
        COSAPI_ProgressCallback cb = va_arg(ap, COSAPI_ProgressCallback);
        void* user = va_arg(ap, void*);
        unsigned int kind = va_arg(ap, unsigned int);
        va_end(ap);
        return QV_REC(U(h), U(c), U(image), U(length), reinterpret_cast<uintptr_t>(cb), U(user), U(kind));
    }
    uint32_t toLoader(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        unsigned long a = va_arg(ap, unsigned long);
        unsigned long b = va_arg(ap, unsigned long);
        unsigned int mode = va_arg(ap, unsigned int);
        va_end(ap);
        return QV_REC(U(h), U(c), U(a), U(b), U(mode));
    }
    uint32_t getChallenge(void* h, void* c, unsigned char* out, unsigned long* n) override {
        return QV_REC(U(h), U(c), U(out), U(n));
    }
    uint32_t writeSN(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        const unsigned char* d = va_arg(ap, const unsigned char*);
        unsigned long n = va_arg(ap, unsigned long);
        va_end(ap);
        return QV_REC(U(h), U(c), U(d), U(n));
    }
    uint32_t switchSerialParameter(void* h, void* c, unsigned int baud, unsigned char p1, unsigned char p2,
                                   unsigned char p3, unsigned char p4) override {
        return QV_REC(U(h), U(c), U(baud), U(p1), U(p2), U(p3), U(p4));
    }
    uint32_t setCommCryptKey(void* h, void* c, const unsigned char* k, unsigned long n) override {
        return QV_REC(U(h), U(c), U(k), U(n));
    }
    uint32_t importCommCryptKey(void* h, void* c, const unsigned char* k, unsigned long n) override {
        return QV_REC(U(h), U(c), U(k), U(n));
    }
    uint32_t sendCommand(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        Args a = PassThrough(ap);
        va_end(ap);
        return g_rec->Rec(__func__, {U(h), U(c), a[0], a[1], a[2], a[3]});
    }
    uint32_t sendCommandEx(void* h, void* c, unsigned int type, ...) override {
        va_list ap;
        va_start(ap, type);
        Args a = PassThrough(ap);
        va_end(ap);
        return g_rec->Rec(__func__, {U(h), U(c), U(type), a[0], a[1], a[2], a[3]});
    }
    uint32_t shuffle(void* h, void* c) override { return QV_REC(U(h), U(c)); }
    uint32_t setUSBSelectiveSuspend(void* h, void* c, unsigned long v) override { return QV_REC(U(h), U(c), U(v)); }
    uint32_t setBaseAddress(void* h, void* c, unsigned int a) override { return QV_REC(U(h), U(c), U(a)); }
    uint32_t controlLED(void* h, void* c, unsigned int led, unsigned int state) override {
        return QV_REC(U(h), U(c), U(led), U(state));
    }

private:
    static Args PassThrough(va_list ap) {
        const unsigned char* cmd = va_arg(ap, const unsigned char*);
        unsigned long len = va_arg(ap, unsigned long);
        unsigned char* reply = va_arg(ap, unsigned char*);
        unsigned long* replyLen = va_arg(ap, unsigned long*);
        return {U(cmd), U(len), U(reply), U(replyLen)};
    }
};

class RecAuth : public AuthAPI {
public:
    uint32_t initPIN(void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n) override {
        return QV_REC(U(h), U(c), U(t), U(p), U(n));
    }
    uint32_t verifyPIN(void* h, void* c, uint8_t t, const unsigned char* p, uint64_t n) override {
        return QV_REC(U(h), U(c), U(t), U(p), U(n));
    }
    uint32_t changePIN(void* h, void* c, uint8_t t, const unsigned char* o, uint64_t on, const unsigned char* p,
                       uint64_t pn) override {
        return QV_REC(U(h), U(c), U(t), U(o), U(on), U(p), U(pn));
    }
    uint32_t reloadPIN(void* h, void* c, uint8_t, const unsigned char*, uint64_t, uint8_t, const unsigned char*,
                       uint64_t) override {
        return QV_REC(U(h), U(c));
    }
    uint32_t getRetryCount(void* h, void* c, uint8_t t, uint64_t* n) override { return QV_REC(U(h), U(c), U(t), U(n)); }
    uint32_t getPINInitState(void* h, void* c, uint8_t t, uint8_t* s) override {
        return QV_REC(U(h), U(c), U(t), U(s));
    }
    uint32_t clearPINState(void* h, void* c, uint8_t t) override { return QV_REC(U(h), U(c), U(t)); }
    uint32_t getPINVerifyState(void* h, void* c, uint8_t t, uint8_t* s) override {
        return QV_REC(U(h), U(c), U(t), U(s));
    }
};

#undef QV_REC

enum class Target { FP, Dev, Auth };

using Ctx = _COSAPIContext;
using DC = _cosDeviceContext;

void Progress(void*, unsigned long) {}

struct Row {
    const char* function;
    Target target;
    std::function<uint32_t(Ctx*, DC*)> call;
    const char* op;
    Args further;  // the arguments after the device handle and context
};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Fingerprint operations.
        {"COSAPI_EnrollFP",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_EnrollFP(x, d, Fake<_COSAPI_EnrollFPMessage>(0x101)); },
         "enrollFP",
         {0x101}},
        {"COSAPI_GetEnrollFPStateEx",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetEnrollFPStateEx(x, d, Fake<_COSAPI_GetFPStatusParam>(0x102),
                                              Fake<_COSAPI_FPRecord>(0x103));
         },
         "getEnrollFPState",
         {0x102, 0x103}},
        {"COSAPI_GetEnrollFPStateEx(null)",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_GetEnrollFPStateEx(x, d, nullptr, Fake<_COSAPI_FPRecord>(0x103)); },
         "getEnrollFPState",
         {0, 0x103}},
        {"COSAPI_GetEnrollFPState",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_GetEnrollFPState(x, d, Fake<_COSAPI_FPRecord>(0x103)); },
         "getEnrollFPState",
         {0, 0x103}},
        {"COSAPI_VerifyFP",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_VerifyFP(x, d, Fake<_COSAPI_VerifyFPMessage>(0x104)); },
         "verifyFP",
         {0x104}},
        {"COSAPI_GetVerifyFPStateEx",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetVerifyFPStateEx(x, d, Fake<_COSAPI_GetFPStatusParam>(0x105),
                                              Fake<_COSAPI_VerifyFPResult>(0x106), Fake<uint64_t>(0x107));
         },
         "getVerifyFPState",
         {0x105, 0x106, 0x107}},
        {"COSAPI_GetVerifyFPState",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetVerifyFPState(x, d, Fake<_COSAPI_VerifyFPResult>(0x106), Fake<uint64_t>(0x107));
         },
         "getVerifyFPState",
         {0, 0x106, 0x107}},
        {"COSAPI_GetFPVerifyState",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetFPVerifyState(x, d, Fake<_COSAPI_FPRecord>(0x108), Fake<uint8_t>(0x109));
         },
         "getFPVerifyState",
         {0x108, 0x109}},
        {"COSAPI_GetFPList",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_GetFPList(x, d, Fake<_COSAPI_FPRecord>(0x10A), Fake<uint64_t>(0x10B)); },
         "getFPList",
         {0x10A, 0x10B}},
        {"COSAPI_GetFPList_BIOS",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetFPList_BIOS(x, d, Fake<_COSAPI_FPRecord>(0x10C), Fake<uint64_t>(0x10D));
         },
         "getFPListBios",
         {0x10C, 0x10D}},
        {"COSAPI_AbortFP", Target::FP, [](Ctx* x, DC* d) { return COSAPI_AbortFP(x, d); }, "abortFP", {}},
        {"COSAPI_DeleteFP",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_DeleteFP(x, d, Fake<_COSAPI_FPRecord>(0x10E), 0x123456789ULL); },
         "deleteFP",
         {0x10E, 0x123456789ULL}},
        {"COSAPI_CalibrateFP", Target::FP, [](Ctx* x, DC* d) { return COSAPI_CalibrateFP(x, d); }, "calibrateFP", {}},
        {"COSAPI_IsFPRecordsEqual",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_IsFPRecordsEqual(x, d, Fake<_COSAPI_FPRecord>(0x10F), Fake<_COSAPI_FPRecord>(0x110));
         },
         "isFPRecordsEqual",
         {0x10F, 0x110}},
        {"COSAPI_EnrollImage", Target::FP, [](Ctx* x, DC* d) { return COSAPI_EnrollImage(x, d); }, "enrollImage", {}},
        {"COSAPI_GetSensorImage",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetSensorImage(x, d, 0xA7, Fake<unsigned char>(0x111), Fake<uint64_t>(0x112));
         },
         "getSensorImage",
         {0xA7, 0x111, 0x112}},
        {"COSAPI_GetEnrollFPData",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_GetEnrollFPData(x, d, Fake<unsigned char>(0x113), Fake<uint64_t>(0x114)); },
         "getEnrollFPData",
         {0x113, 0x114}},
        {"COSAPI_GetEnrollFPModule",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_GetEnrollFPModule(x, d, Fake<unsigned char>(0x115), Fake<uint64_t>(0x116));
         },
         "getEnrollFPModule",
         {0x115, 0x116}},
        {"COSAPI_ImportFPData",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_ImportFPData(x, d, Fake<const unsigned char>(0x117), 0xFFFFFFFFFULL); },
         "importFPData",
         {0x117, 0xFFFFFFFFFULL}},
        {"COSAPI_ImportFPModule",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_ImportFPModule(x, d, Fake<const unsigned char>(0x118), 77); },
         "importFPModule",
         {0x118, 77}},
        {"COSAPI_WriteFPName",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_WriteFPName(x, d, Fake<_COSAPI_FPRecord>(0x119), Fake<char>(0x11A)); },
         "writeFPName",
         {0x119, 0x11A}},
        {"COSAPI_ReadFPName",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_ReadFPName(x, d, Fake<_COSAPI_FPRecord>(0x11B), Fake<char>(0x11C), Fake<uint64_t>(0x11D));
         },
         "readFPName",
         {0x11B, 0x11C, 0x11D}},
        {"COSAPI_SetFPSensorParam",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_SetFPSensorParam(x, d, Fake<_COSAPI_FPSensorParam>(0x11E)); },
         "setFPSensorParam",
         {0x11E}},
        {"COSAPI_GetFPSensorParam",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_GetFPSensorParam(x, d, Fake<_COSAPI_FPSensorParam>(0x11F)); },
         "getFPSensorParam",
         {0x11F}},
        // Secure-connection operations.
        {"COSAPI_SDCP_GetCertSizes",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_SDCP_GetCertSizes(x, d, Fake<uint64_t>(0x201), Fake<uint64_t>(0x202), Fake<uint64_t>(0x203));
         },
         "get_cert_sizes",
         {0x201, 0x202, 0x203}},
        {"COSAPI_SDCP_ConnectSecure",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_SDCP_ConnectSecure(x, d, Fake<_COSAPI_SDCP_Handshake_Host>(0x204),
                                              Fake<_COSAPI_SDCP_Handshake_Device*>(0x205));
         },
         "connect_secure",
         {0x204, 0x205}},
        {"COSAPI_SDCP_ReonnectSecure",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_SDCP_ReonnectSecure(x, d, Fake<_COSAPI_SDCP_Reconnect_Host>(0x206),
                                               Fake<_COSAPI_SDCP_Reconnect_Device*>(0x207));
         },
         "reconnect_secure",
         {0x206, 0x207}},
        {"COSAPI_SDCP_EnrollBegin",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_SDCP_EnrollBegin(x, d, Fake<_COSAPI_DATA_BLOB*>(0x208)); },
         "enroll_begin",
         {0x208}},
        {"COSAPI_SDCP_EnrollCommit",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_SDCP_EnrollCommit(x, d, Fake<_COSAPI_DATA_BLOB>(0x209)); },
         "enroll_commit",
         {0x209}},
        {"COSAPI_SDCP_EnrollDiscard",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_SDCP_EnrollDiscard(x, d); },
         "enroll_discard",
         {}},
        {"COSAPI_SDCP_IdentifyConfirm",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_SDCP_IdentifyConfirm(x, d, Fake<_COSAPI_DATA_BLOB>(0x20A), Fake<_COSAPI_DATA_BLOB*>(0x20B),
                                                Fake<_COSAPI_DATA_BLOB*>(0x20C));
         },
         "identify_confirm",
         {0x20A, 0x20B, 0x20C}},
        {"COSAPI_SDCP_GetSecureFPList",
         Target::FP,
         [](Ctx* x, DC* d) {
             return COSAPI_SDCP_GetSecureFPList(x, d, 3, Fake<_COSAPI_FPRecord>(0x20D), Fake<uint64_t>(0x20E));
         },
         "get_secure_fp_list",
         {3, 0x20D, 0x20E}},
        {"COSAPI_SDCP_SetCertProtect",
         Target::FP,
         [](Ctx* x, DC* d) { return COSAPI_SDCP_SetCertProtect(x, d, true); },
         "set_cert_protect",
         {1}},
        // Device management.
        {"COSAPI_FormatDevice",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FormatDevice(x, d, 0xC3, Fake<const unsigned char>(0x301), 0x1FFFFFFFFUL); },
         "formatDevice",
         {0xC3, 0x301, 0x1FFFFFFFFUL}},
        {"COSAPI_SignWithSM2",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_SignWithSM2(x, d, Fake<const unsigned char>(0x302), 32, Fake<unsigned char>(0x303),
                                       Fake<unsigned long>(0x304));
         },
         "signWithSM2",
         {0x302, 32, 0x303, 0x304}},
        {"COSAPI_SetCommCryptKey",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_SetCommCryptKey(x, d, Fake<const unsigned char>(0x305), 16); },
         "setCommCryptKey",
         {0x305, 16}},
        {"COSAPI_ImportCommCryptKey",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_ImportCommCryptKey(x, d, Fake<const unsigned char>(0x306), 129); },
         "importCommCryptKey",
         {0x306, 129}},
        {"COSAPI_SwitchSerialParameter",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_SwitchSerialParameter(x, d, 921600, 1, 2, 3, 0xFF); },
         "switchSerialParameter",
         {921600, 1, 2, 3, 0xFF}},
        {"COSAPI_SendCommand",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_SendCommand(x, d, Fake<const unsigned char>(0x307), 0x100000001UL,
                                       Fake<unsigned char>(0x308), Fake<unsigned long>(0x309));
         },
         "sendCommand",
         {0x307, 0x100000001UL, 0x308, 0x309}},
        {"COSAPI_SendCommandEx",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_SendCommandEx(x, d, COSAPI_CMDSET_TYPE_BINSTREAM, Fake<const unsigned char>(0x30A), 9,
                                         Fake<unsigned char>(0x30B), Fake<unsigned long>(0x30C));
         },
         "sendCommandEx",
         {2, 0x30A, 9, 0x30B, 0x30C}},
        {"COSAPI_Shuffle", Target::Dev, [](Ctx* x, DC* d) { return COSAPI_Shuffle(x, d); }, "shuffle", {}},
        {"COSAPI_Control_LED",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_Control_LED(x, d, 2, 1); },
         "controlLED",
         {2, 1}},
        {"COSAPI_SetUSBSelectiveSuspend",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_SetUSBSelectiveSuspend(x, d, 0xFEDCBA9876UL); },
         "setUSBSelectiveSuspend",
         {0xFEDCBA9876UL}},
        {"COSAPI_FPModule_ToLoader",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_ToLoader(x, d, 0x1111111111UL, 0x22UL); },
         "toLoader",
         {0x1111111111UL, 0x22, 1}},
        {"COSAPI_FPModule_ToLoader_V2",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_ToLoader_V2(x, d, 5, 6); },
         "toLoader",
         {5, 6, 3}},
        {"COSAPI_FPModule_ToLoader_V3",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_ToLoader_V3(x, d, 7, 8); },
         "toLoader",
         {7, 8, 4}},
        {"COSAPI_FPModule_UpdateCOS",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_FPModule_UpdateCOS(x, d, Fake<const unsigned char>(0x30D), 0x200000000UL, &Progress,
                                              Fake<void>(0x30E));
         },
         "updateCOS",
         {0x30D, 0x200000000UL, reinterpret_cast<uintptr_t>(&Progress), 0x30E, 1}},
        {"COSAPI_FPModule_DownloadCOS",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_FPModule_DownloadCOS(x, d, Fake<const unsigned char>(0x30F), 4096, &Progress,
                                                Fake<void>(0x310));
         },
         "downloadCOS",
         {0x30F, 4096, reinterpret_cast<uintptr_t>(&Progress), 0x310}},
        {"COSAPI_FPModule_ClearCOS",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_ClearCOS(x, d); },
         "clearCOS",
         {}},
        {"COSAPI_FPModule_SetDownloadBaseAddress",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_SetDownloadBaseAddress(x, d, 0x08004000u); },
         "setBaseAddress",
         {0x08004000u}},
        {"COSAPI_FPModule_WriteSN",
         Target::Dev,
         [](Ctx* x, DC* d) { return COSAPI_FPModule_WriteSN(x, d, Fake<const unsigned char>(0x311), 24); },
         "writeSN",
         {0x311, 24}},
        {"COSAPI_FPModule_GetChallenge",
         Target::Dev,
         [](Ctx* x, DC* d) {
             return COSAPI_FPModule_GetChallenge(x, d, Fake<unsigned char>(0x312), Fake<unsigned long>(0x313));
         },
         "getChallenge",
         {0x312, 0x313}},
        // PIN operations: the PIN type is the low byte of the caller's value.
        {"COSAPI_InitPIN",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_InitPIN(x, d, 0x1234, Fake<const unsigned char>(0x401), 6); },
         "initPIN",
         {0x34, 0x401, 6}},
        {"COSAPI_VerifyPIN",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_VerifyPIN(x, d, 0x102, Fake<const unsigned char>(0x402), 8); },
         "verifyPIN",
         {0x02, 0x402, 8}},
        {"COSAPI_ChangePIN",
         Target::Auth,
         [](Ctx* x, DC* d) {
             return COSAPI_ChangePIN(x, d, 1, Fake<const unsigned char>(0x403), 4, Fake<const unsigned char>(0x404),
                                     0x100000000ULL);
         },
         "changePIN",
         {1, 0x403, 4, 0x404, 0x100000000ULL}},
        {"COSAPI_GetRetryCount",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_GetRetryCount(x, d, 0xFFFFFF01u, Fake<uint64_t>(0x405)); },
         "getRetryCount",
         {0x01, 0x405}},
        {"COSAPI_GetPINInitState",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_GetPINInitState(x, d, 2, Fake<uint8_t>(0x406)); },
         "getPINInitState",
         {2, 0x406}},
        {"COSAPI_ClearPINState",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_ClearPINState(x, d, 0x300); },
         "clearPINState",
         {0x00}},
        {"COSAPI_GetPINVerifyState",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_GetPINVerifyState(x, d, 0xAB, Fake<uint8_t>(0x407)); },
         "getPINVerifyState",
         {0xAB, 0x407}},
    };
    return rows;
}

// A connection context over recording objects.
class ForwardTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_rec = &rec;
        fp = new RecFP();
        dev = new RecDev();
        auth = new RecAuth();
        instance = new COSInstance(nullptr, dev, nullptr, fp, auth, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
        context.hDev = kHandle;
        context.instance = instance;
        context.cosType = 0x1F4;
        std::memset(&devCtx, 0, sizeof(devCtx));
    }
    void TearDown() override {
        delete instance;
        g_rec = nullptr;
    }

    // Takes the slot of the row's target out of the connection.
    void Detach(Target t) {
        if (t == Target::FP) std::swap(held.fp, instance->m_pFPAPI);
        if (t == Target::Dev) std::swap(held.dev, instance->m_pDevAPI);
        if (t == Target::Auth) std::swap(held.auth, instance->m_pAuthAPI);
    }
    void Reattach(Target t) { Detach(t); }

    void* const kHandle = reinterpret_cast<void*>(0xD0D0);
    Recorder rec;
    RecFP* fp = nullptr;
    RecDev* dev = nullptr;
    RecAuth* auth = nullptr;
    COSInstance* instance = nullptr;
    _COSAPIContext context;
    _cosDeviceContext devCtx;
    struct {
        FPAPI* fp = nullptr;
        DevAPI* dev = nullptr;
        AuthAPI* auth = nullptr;
    } held;
};

TEST_F(ForwardTest, EveryOperationReachesItsTargetUnchanged) {
    uint32_t code = 0x7E000001;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.function);
        for (DC* dc : {&devCtx, static_cast<DC*>(nullptr)}) {
            rec.calls.clear();
            rec.ret = ++code;
            EXPECT_EQ(row.call(&context, dc), code) << "the target's code comes back unchanged";
            ASSERT_EQ(rec.calls.size(), 1u) << "exactly one call";
            EXPECT_EQ(rec.calls[0].op, row.op);
            Args want = {U(kHandle), U(dc)};
            want.insert(want.end(), row.further.begin(), row.further.end());
            EXPECT_EQ(rec.calls[0].args, want);
        }
    }
}

TEST_F(ForwardTest, NullConnectionAnswersArgumentBadAndCallsNothing) {
    for (const Row& row : Rows()) {
        rec.calls.clear();
        EXPECT_EQ(row.call(nullptr, &devCtx), COSRet::ARGUMENTBAD) << row.function;
        EXPECT_TRUE(rec.calls.empty()) << row.function;
    }
}

TEST_F(ForwardTest, MissingObjectAnswersNotSupported) {
    for (const Row& row : Rows()) {
        rec.calls.clear();
        Detach(row.target);
        EXPECT_EQ(row.call(&context, &devCtx), COSRet::NOT_SUPPORTED) << row.function;
        Reattach(row.target);
        EXPECT_TRUE(rec.calls.empty()) << row.function;
    }
    // A connection without objects at all.
    context.instance = nullptr;
    for (const Row& row : Rows()) {
        EXPECT_EQ(row.call(&context, &devCtx), COSRet::NOT_SUPPORTED) << row.function;
    }
    EXPECT_TRUE(rec.calls.empty());
    context.instance = instance;
}

// The facade fills the COS type itself and hands the other flags on.
TEST_F(ForwardTest, DeviceInformation) {
    _COSAPI_DevInfo info;
    std::memset(&info, 0xA5, sizeof(info));
    rec.ret = 0x7E00ABCD;
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, &devCtx, COSAPI_DEVINFO_COSTYPE, &info), 0x7E00ABCDu);
    EXPECT_EQ(info.bCOSType, 0xF4) << "low byte of the connection's COS type";
    _COSAPI_DevInfo cleared;
    std::memset(&cleared, 0, sizeof(cleared));
    cleared.bCOSType = 0xF4;
    EXPECT_EQ(std::memcmp(&info, &cleared, sizeof(info)), 0) << "the rest of the record is cleared";
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].op, "getDeviceInfo");
    EXPECT_EQ(rec.calls[0].args, (Args{U(kHandle), U(&devCtx), 0, U(&info)}));

    rec.calls.clear();
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 0x18 | COSAPI_DEVINFO_COSTYPE | 0x8000, &info), 0x7E00ABCDu);
    EXPECT_EQ(rec.calls[0].args, (Args{U(kHandle), 0, 0x8018, U(&info)}));

    rec.calls.clear();
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 0x18, &info), 0x7E00ABCDu);
    EXPECT_EQ(info.bCOSType, 0) << "not asked for";

    EXPECT_EQ(COSAPI_GetDeviceInfo(nullptr, nullptr, 2, &info), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 2, nullptr), COSRet::ARGUMENTBAD);

    // Without a device-management object only the COS type is filled.
    rec.calls.clear();
    Detach(Target::Dev);
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 2, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(std::memcmp(&info, &cleared, sizeof(info)), 0);
    Reattach(Target::Dev);
    EXPECT_TRUE(rec.calls.empty());
}

// No exception leaves the facade: an allocation failure in a family becomes
// HOST_MEMORY, anything else UNKOWN.
class ThrowingFP : public FPAPI {
public:
    uint32_t abortFP(void*, void*) override { throw std::bad_alloc(); }
    uint32_t calibrateFP(void*, void*) override { throw 42; }
};

TEST_F(ForwardTest, ExceptionsStayInside) {
    ThrowingFP* thrower = new ThrowingFP();
    std::swap(held.fp, instance->m_pFPAPI);
    instance->m_pFPAPI = thrower;
    EXPECT_EQ(COSAPI_AbortFP(&context, nullptr), COSRet::HOST_MEMORY);
    EXPECT_EQ(COSAPI_CalibrateFP(&context, nullptr), COSRet::UNKOWN);
    delete thrower;
    instance->m_pFPAPI = held.fp;
    held.fp = nullptr;
}

}  // namespace
