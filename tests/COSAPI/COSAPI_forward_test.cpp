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

// One call seen by a recording object: its operation name and every argument widened to uintptr_t.
struct Call {
    std::string op;
    Args args;
};

// Widens a pointer, integer, enum or bool to uintptr_t, so pointers and values of any type compare
// in one Args vector.
template <class T>
uintptr_t U(T v) {
    if constexpr (std::is_pointer<T>::value) {
        return reinterpret_cast<uintptr_t>(v);
    } else {
        return static_cast<uintptr_t>(v);
    }
}

// Makes a distinct pointer value that is never dereferenced; it only has to arrive at the target
// unchanged.
template <class T>
T* Fake(uintptr_t v) {
    return reinterpret_cast<T*>(v);
}

// Shared sink for all recording objects; every recorded call returns `ret`, which the tests set to
// a fresh code each time.
struct Recorder {
    std::vector<Call> calls;
    uint32_t ret = 0;
    uint32_t Rec(const char* op, Args args) {
        calls.push_back({op, std::move(args)});
        return ret;
    }
};

// Points at the fixture's Recorder between SetUp and TearDown; the recording objects reach it
// through QV_REC.
Recorder* g_rec = nullptr;

// Records the call under the enclosing function's name, which has to match the row's `op` string.
#define QV_REC(...) g_rec->Rec(__func__, {__VA_ARGS__})

class RecFP : public FPAPI {
public:
    uint32_t enrollFP(void* h, void* c, const _COSAPI_EnrollFPMessage* m) override { return QV_REC(U(h), U(c), U(m)); }
    uint32_t getEnrollFPState(void* h, void* c, const _COSAPI_GetFPStatusParam* p, _COSAPI_FPRecord* r) override {
        return QV_REC(U(h), U(c), U(p), U(r));
    }
    uint32_t verifyFP(void* h, void* c, const _COSAPI_VerifyFPMessage* m) override { return QV_REC(U(h), U(c), U(m)); }
    // Both verifyFP overloads share one __func__, so this one records a name of its own to stay
    // distinguishable.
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
    // Takes no handle or context, so only the mask pointer is recorded.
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
    // Reads no variable arguments, so only the handle and context are recorded; the clearCOS row
    // passes none.
    uint32_t clearCOS(void* h, void* c, ...) override { return QV_REC(U(h), U(c)); }
    // Reads the list as image, length, progress callback and user pointer, the same order the
    // downloadCOS row gives them.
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
    // The same list as downloadCOS plus a trailing kind; the UpdateCOS row expects the facade to
    // append kind 1.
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
    // The facade supplies the mode; the ToLoader rows expect 1, 3 and 4 for the plain, V2 and V3
    // calls.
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
    // The four pass-through values are appended after the handle and context in their list order.
    uint32_t sendCommand(void* h, void* c, ...) override {
        va_list ap;
        va_start(ap, c);
        Args a = PassThrough(ap);
        va_end(ap);
        return g_rec->Rec(__func__, {U(h), U(c), a[0], a[1], a[2], a[3]});
    }
    // The command-set type is a named parameter, so it is recorded ahead of the four list values.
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
    // Shared unpacking for both sendCommand forms: command pointer, length, reply buffer,
    // reply-length pointer.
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
    // No row calls reloadPIN, so only the handle and context are recorded.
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

// Names the COSInstance slot a row goes through, so that Detach can empty exactly that slot.
enum class Target { FP, Dev, Auth };

using Ctx = _COSAPIContext;
using DC = _cosDeviceContext;

// No-op progress callback; only its address is compared, as one of the forwarded arguments.
void Progress(void*, unsigned long) {}

// One facade function under test: `call` invokes it with fixed further arguments, and `op` plus
// `further` are what the target must record after the handle and context.
struct Row {
    const char* function;
    Target target;
    std::function<uint32_t(Ctx*, DC*)> call;
    const char* op;
    Args further;  // the arguments after the device handle and context
};

// Puts each further argument in a non-deduced context, so P comes only from the function pointer
// and a literal such as 0xA7 or 77 converts to the parameter type.
template <class T>
struct Given {
    using type = T;
};

// The row of a facade call whose target gets the call's further arguments
// as they were given, in order.
template <class... P>
Row Forwarded(const char* function, Target target, uint32_t (*fn)(Ctx*, DC*, P...), const char* op,
              typename Given<P>::type... args) {
    // The lambda captures the converted arguments, so `further` holds exactly the values the call
    // passes; for example 0xA7 becomes a uint8_t and then widens back to 0xA7.
    return {function, target, [fn, args...](Ctx* x, DC* d) { return fn(x, d, args...); }, op, {U(args)...}};
}

// The ## drops the trailing comma, so operations with no further arguments, such as abortFP, need
// no extra list.
#define QV_FORWARD(fn, target, op, ...) Forwarded(#fn, Target::target, &fn, op, ##__VA_ARGS__)

// Built once and shared by every test; rows written out by hand are those whose target receives
// something other than the caller's arguments as given.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Fingerprint operations.
        QV_FORWARD(COSAPI_EnrollFP, FP, "enrollFP", Fake<_COSAPI_EnrollFPMessage>(0x101)),
        QV_FORWARD(COSAPI_GetEnrollFPStateEx, FP, "getEnrollFPState", Fake<_COSAPI_GetFPStatusParam>(0x102),
                   Fake<_COSAPI_FPRecord>(0x103)),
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
        QV_FORWARD(COSAPI_VerifyFP, FP, "verifyFP", Fake<_COSAPI_VerifyFPMessage>(0x104)),
        QV_FORWARD(COSAPI_GetVerifyFPStateEx, FP, "getVerifyFPState", Fake<_COSAPI_GetFPStatusParam>(0x105),
                   Fake<_COSAPI_VerifyFPResult>(0x106), Fake<uint64_t>(0x107)),
        {"COSAPI_GetVerifyFPState",
         Target::FP,
         [](Ctx* x, DC* d) {
             // The short form has no status-parameter argument, so the target is expected to
             // receive a null pointer in that place, recorded as 0.
             return COSAPI_GetVerifyFPState(x, d, Fake<_COSAPI_VerifyFPResult>(0x106), Fake<uint64_t>(0x107));
         },
         "getVerifyFPState",
         {0, 0x106, 0x107}},
        QV_FORWARD(COSAPI_GetFPVerifyState, FP, "getFPVerifyState", Fake<_COSAPI_FPRecord>(0x108),
                   Fake<uint8_t>(0x109)),
        QV_FORWARD(COSAPI_GetFPList, FP, "getFPList", Fake<_COSAPI_FPRecord>(0x10A), Fake<uint64_t>(0x10B)),
        QV_FORWARD(COSAPI_GetFPList_BIOS, FP, "getFPListBios", Fake<_COSAPI_FPRecord>(0x10C), Fake<uint64_t>(0x10D)),
        QV_FORWARD(COSAPI_AbortFP, FP, "abortFP"),
        QV_FORWARD(COSAPI_DeleteFP, FP, "deleteFP", Fake<_COSAPI_FPRecord>(0x10E), 0x123456789ULL),
        QV_FORWARD(COSAPI_CalibrateFP, FP, "calibrateFP"),
        QV_FORWARD(COSAPI_IsFPRecordsEqual, FP, "isFPRecordsEqual", Fake<_COSAPI_FPRecord>(0x10F),
                   Fake<_COSAPI_FPRecord>(0x110)),
        QV_FORWARD(COSAPI_EnrollImage, FP, "enrollImage"),
        QV_FORWARD(COSAPI_GetSensorImage, FP, "getSensorImage", 0xA7, Fake<unsigned char>(0x111),
                   Fake<uint64_t>(0x112)),
        QV_FORWARD(COSAPI_GetEnrollFPData, FP, "getEnrollFPData", Fake<unsigned char>(0x113), Fake<uint64_t>(0x114)),
        QV_FORWARD(COSAPI_GetEnrollFPModule, FP, "getEnrollFPModule", Fake<unsigned char>(0x115),
                   Fake<uint64_t>(0x116)),
        QV_FORWARD(COSAPI_ImportFPData, FP, "importFPData", Fake<const unsigned char>(0x117), 0xFFFFFFFFFULL),
        QV_FORWARD(COSAPI_ImportFPModule, FP, "importFPModule", Fake<const unsigned char>(0x118), 77),
        QV_FORWARD(COSAPI_WriteFPName, FP, "writeFPName", Fake<_COSAPI_FPRecord>(0x119), Fake<char>(0x11A)),
        QV_FORWARD(COSAPI_ReadFPName, FP, "readFPName", Fake<_COSAPI_FPRecord>(0x11B), Fake<char>(0x11C),
                   Fake<uint64_t>(0x11D)),
        QV_FORWARD(COSAPI_SetFPSensorParam, FP, "setFPSensorParam", Fake<_COSAPI_FPSensorParam>(0x11E)),
        QV_FORWARD(COSAPI_GetFPSensorParam, FP, "getFPSensorParam", Fake<_COSAPI_FPSensorParam>(0x11F)),
        // Secure-connection operations.
        QV_FORWARD(COSAPI_SDCP_GetCertSizes, FP, "get_cert_sizes", Fake<uint64_t>(0x201), Fake<uint64_t>(0x202),
                   Fake<uint64_t>(0x203)),
        QV_FORWARD(COSAPI_SDCP_ConnectSecure, FP, "connect_secure", Fake<_COSAPI_SDCP_Handshake_Host>(0x204),
                   Fake<_COSAPI_SDCP_Handshake_Device*>(0x205)),
        QV_FORWARD(COSAPI_SDCP_ReonnectSecure, FP, "reconnect_secure", Fake<_COSAPI_SDCP_Reconnect_Host>(0x206),
                   Fake<_COSAPI_SDCP_Reconnect_Device*>(0x207)),
        QV_FORWARD(COSAPI_SDCP_EnrollBegin, FP, "enroll_begin", Fake<_COSAPI_DATA_BLOB*>(0x208)),
        QV_FORWARD(COSAPI_SDCP_EnrollCommit, FP, "enroll_commit", Fake<_COSAPI_DATA_BLOB>(0x209)),
        QV_FORWARD(COSAPI_SDCP_EnrollDiscard, FP, "enroll_discard"),
        QV_FORWARD(COSAPI_SDCP_IdentifyConfirm, FP, "identify_confirm", Fake<_COSAPI_DATA_BLOB>(0x20A),
                   Fake<_COSAPI_DATA_BLOB*>(0x20B), Fake<_COSAPI_DATA_BLOB*>(0x20C)),
        QV_FORWARD(COSAPI_SDCP_GetSecureFPList, FP, "get_secure_fp_list", 3, Fake<_COSAPI_FPRecord>(0x20D),
                   Fake<uint64_t>(0x20E)),
        QV_FORWARD(COSAPI_SDCP_SetCertProtect, FP, "set_cert_protect", true),
        // Device management.
        QV_FORWARD(COSAPI_FormatDevice, Dev, "formatDevice", 0xC3, Fake<const unsigned char>(0x301), 0x1FFFFFFFFUL),
        QV_FORWARD(COSAPI_SignWithSM2, Dev, "signWithSM2", Fake<const unsigned char>(0x302), 32,
                   Fake<unsigned char>(0x303), Fake<unsigned long>(0x304)),
        QV_FORWARD(COSAPI_SetCommCryptKey, Dev, "setCommCryptKey", Fake<const unsigned char>(0x305), 16),
        QV_FORWARD(COSAPI_ImportCommCryptKey, Dev, "importCommCryptKey", Fake<const unsigned char>(0x306), 129),
        QV_FORWARD(COSAPI_SwitchSerialParameter, Dev, "switchSerialParameter", 921600, 1, 2, 3, 0xFF),
        QV_FORWARD(COSAPI_SendCommand, Dev, "sendCommand", Fake<const unsigned char>(0x307), 0x100000001UL,
                   Fake<unsigned char>(0x308), Fake<unsigned long>(0x309)),
        {"COSAPI_SendCommandEx",
         Target::Dev,
         [](Ctx* x, DC* d) {
             // The row expects the command-set type to reach the target as the value 2, followed
             // by the four pass-through arguments.
             return COSAPI_SendCommandEx(x, d, COSAPI_CMDSET_TYPE_BINSTREAM, Fake<const unsigned char>(0x30A), 9,
                                         Fake<unsigned char>(0x30B), Fake<unsigned long>(0x30C));
         },
         "sendCommandEx",
         {2, 0x30A, 9, 0x30B, 0x30C}},
        QV_FORWARD(COSAPI_Shuffle, Dev, "shuffle"),
        QV_FORWARD(COSAPI_Control_LED, Dev, "controlLED", 2, 1),
        QV_FORWARD(COSAPI_SetUSBSelectiveSuspend, Dev, "setUSBSelectiveSuspend", 0xFEDCBA9876UL),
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
             // The facade appends kind 1 after the user pointer; the callback's own address has to
             // reach the target as well.
             return COSAPI_FPModule_UpdateCOS(x, d, Fake<const unsigned char>(0x30D), 0x200000000UL, &Progress,
                                              Fake<void>(0x30E));
         },
         "updateCOS",
         {0x30D, 0x200000000UL, reinterpret_cast<uintptr_t>(&Progress), 0x30E, 1}},
        QV_FORWARD(COSAPI_FPModule_DownloadCOS, Dev, "downloadCOS", Fake<const unsigned char>(0x30F), 4096, &Progress,
                   Fake<void>(0x310)),
        QV_FORWARD(COSAPI_FPModule_ClearCOS, Dev, "clearCOS"),
        QV_FORWARD(COSAPI_FPModule_SetDownloadBaseAddress, Dev, "setBaseAddress", 0x08004000u),
        QV_FORWARD(COSAPI_FPModule_WriteSN, Dev, "writeSN", Fake<const unsigned char>(0x311), 24),
        QV_FORWARD(COSAPI_FPModule_GetChallenge, Dev, "getChallenge", Fake<unsigned char>(0x312),
                   Fake<unsigned long>(0x313)),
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
        QV_FORWARD(COSAPI_ChangePIN, Auth, "changePIN", 1, Fake<const unsigned char>(0x403), 4,
                   Fake<const unsigned char>(0x404), 0x100000000ULL),
        {"COSAPI_GetRetryCount",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_GetRetryCount(x, d, 0xFFFFFF01u, Fake<uint64_t>(0x405)); },
         "getRetryCount",
         {0x01, 0x405}},
        QV_FORWARD(COSAPI_GetPINInitState, Auth, "getPINInitState", 2, Fake<uint8_t>(0x406)),
        {"COSAPI_ClearPINState",
         Target::Auth,
         [](Ctx* x, DC* d) { return COSAPI_ClearPINState(x, d, 0x300); },
         "clearPINState",
         {0x00}},
        QV_FORWARD(COSAPI_GetPINVerifyState, Auth, "getPINVerifyState", 0xAB, Fake<uint8_t>(0x407)),
    };
    // Large constants such as 0x123456789ULL and 0x200000000UL check that the high bits of 64-bit
    // parameters are not cut off on the way through.
    return rows;
}

#undef QV_FORWARD

// A connection context over recording objects.
class ForwardTest : public ::testing::Test {
protected:
    // Only the device, fingerprint and PIN slots of the instance are filled; every other slot
    // stays null.
    void SetUp() override {
        g_rec = &rec;
        fp = new RecFP();
        dev = new RecDev();
        auth = new RecAuth();
        instance = new COSInstance(nullptr, dev, nullptr, fp, auth, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
        context.hDev = kHandle;
        context.instance = instance;
        // Its low byte 0xF4 is what DeviceInformation expects in bCOSType, so the high bits show
        // the value is narrowed rather than copied whole.
        context.cosType = 0x1F4;
        std::memset(&devCtx, 0, sizeof(devCtx));
    }
    // Clearing g_rec makes any recording object used after the test crash, instead of writing into
    // a destroyed fixture.
    void TearDown() override {
        delete instance;
        g_rec = nullptr;
    }

    // Takes the slot of the row's target out of the connection.
    void Detach(Target t) {
        // Swapping with an empty held slot leaves the instance slot null and keeps the object for
        // Reattach.
        if (t == Target::FP) std::swap(held.fp, instance->m_pFPAPI);
        if (t == Target::Dev) std::swap(held.dev, instance->m_pDevAPI);
        if (t == Target::Auth) std::swap(held.auth, instance->m_pAuthAPI);
    }
    // A second swap puts the held object back and leaves the held slot empty again, so Detach and
    // Reattach must always come in pairs.
    void Reattach(Target t) { Detach(t); }

    // Handle value that is never dereferenced; every recorded call must begin with it.
    void* const kHandle = reinterpret_cast<void*>(0xD0D0);
    Recorder rec;
    RecFP* fp = nullptr;
    RecDev* dev = nullptr;
    RecAuth* auth = nullptr;
    COSInstance* instance = nullptr;
    _COSAPIContext context;
    _cosDeviceContext devCtx;
    // Objects taken out by Detach, kept here until Reattach puts them back.
    struct {
        FPAPI* fp = nullptr;
        DevAPI* dev = nullptr;
        AuthAPI* auth = nullptr;
    } held;
};

TEST_F(ForwardTest, EveryOperationReachesItsTargetUnchanged) {
    // Each call gets a new return code, so a code left over from an earlier call cannot pass the
    // check.
    uint32_t code = 0x7E000001;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.function);
        // Runs every row with a real device context and with null, since a null device context has
        // to pass through as 0 rather than be refused.
        for (DC* dc : {&devCtx, static_cast<DC*>(nullptr)}) {
            rec.calls.clear();
            rec.ret = ++code;
            EXPECT_EQ(row.call(&context, dc), code) << "the target's code comes back unchanged";
            ASSERT_EQ(rec.calls.size(), 1u) << "exactly one call";
            EXPECT_EQ(rec.calls[0].op, row.op);
            // Expected arguments are the connection's handle, the device context as given, and
            // then the row's further values.
            Args want = {U(kHandle), U(dc)};
            want.insert(want.end(), row.further.begin(), row.further.end());
            EXPECT_EQ(rec.calls[0].args, want);
        }
    }
}

// A null connection is refused before any object is reached, whatever the row's arguments are.
TEST_F(ForwardTest, NullConnectionAnswersArgumentBadAndCallsNothing) {
    for (const Row& row : Rows()) {
        rec.calls.clear();
        EXPECT_EQ(row.call(nullptr, &devCtx), COSRet::ARGUMENTBAD) << row.function;
        EXPECT_TRUE(rec.calls.empty()) << row.function;
    }
}

// With the row's slot empty the facade reports NOT_SUPPORTED and calls nothing; the slot is put
// back before the next row.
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
    // With no instance at all, every row gives NOT_SUPPORTED as well, and nothing is recorded
    // across the whole pass.
    for (const Row& row : Rows()) {
        EXPECT_EQ(row.call(&context, &devCtx), COSRet::NOT_SUPPORTED) << row.function;
    }
    EXPECT_TRUE(rec.calls.empty());
    context.instance = instance;
}

// The facade fills the COS type itself and hands the other flags on.
TEST_F(ForwardTest, DeviceInformation) {
    _COSAPI_DevInfo info;
    // Filling with 0xA5 shows which bytes the facade clears and which it writes.
    std::memset(&info, 0xA5, sizeof(info));
    rec.ret = 0x7E00ABCD;
    // The target records flags 0, so the facade strips the COS-type bit before passing the flags
    // on and fills bCOSType itself.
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
    // The expected 0x8018 shows the COS-type bit removed and every other bit passed on unchanged,
    // with a null device context passing as 0.
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 0x18 | COSAPI_DEVINFO_COSTYPE | 0x8000, &info), 0x7E00ABCDu);
    EXPECT_EQ(rec.calls[0].args, (Args{U(kHandle), 0, 0x8018, U(&info)}));

    rec.calls.clear();
    std::memset(&info, 0xA5, sizeof(info));
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 0x18, &info), 0x7E00ABCDu);
    // The record is still cleared, but bCOSType stays 0 when the COS-type bit is not asked for.
    EXPECT_EQ(info.bCOSType, 0) << "not asked for";

    // A null connection and a null output record are both refused before any call.
    EXPECT_EQ(COSAPI_GetDeviceInfo(nullptr, nullptr, 2, &info), COSRet::ARGUMENTBAD);
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 2, nullptr), COSRet::ARGUMENTBAD);

    // Without a device-management object only the COS type is filled.
    rec.calls.clear();
    Detach(Target::Dev);
    std::memset(&info, 0xA5, sizeof(info));
    // The call reports NOT_SUPPORTED, yet the record ends equal to `cleared`: zeroed, with
    // bCOSType 0xF4.
    EXPECT_EQ(COSAPI_GetDeviceInfo(&context, nullptr, 2, &info), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(std::memcmp(&info, &cleared, sizeof(info)), 0);
    Reattach(Target::Dev);
    EXPECT_TRUE(rec.calls.empty());
}

// No exception leaves the facade: an allocation failure in a family becomes
// HOST_MEMORY, anything else UNKOWN.
class ThrowingFP : public FPAPI {
public:
    // bad_alloc comes out of the facade as HOST_MEMORY; any other thrown value, such as the int
    // below, comes out as UNKOWN.
    uint32_t abortFP(void*, void*) override { throw std::bad_alloc(); }
    uint32_t calibrateFP(void*, void*) override { throw 42; }
};

TEST_F(ForwardTest, ExceptionsStayInside) {
    ThrowingFP* thrower = new ThrowingFP();
    // The recording object goes to `held` and the thrower takes the fingerprint slot.
    std::swap(held.fp, instance->m_pFPAPI);
    instance->m_pFPAPI = thrower;
    EXPECT_EQ(COSAPI_AbortFP(&context, nullptr), COSRet::HOST_MEMORY);
    EXPECT_EQ(COSAPI_CalibrateFP(&context, nullptr), COSRet::UNKOWN);
    delete thrower;
    // Clearing `held.fp` afterwards leaves it empty, as the swap in Detach expects.
    instance->m_pFPAPI = held.fp;
    held.fp = nullptr;
}

}  // namespace
