// Smart-key fingerprint replies behind the serial family's exchanges: the
// state byte, the matched records, the record list and the user id, each
// command answered by the next scripted reply (fuzz_support.h).
//
// Input: an operation byte, then the scripted replies; their bodies are APDU
// answers (data, then SW1 SW2).
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "skf_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::Input in(data, size);
    const uint8_t op = in.byte();
    qvfuzz::SerialBinding<FPAPI_SKFSerial> key(in, 5, false);
    FPAPI_SKFSerial& fp = key.api;
    _cosDeviceContext& dc = key.dc;
    // Records of both kinds: bit 6 asks for data records.
    const int kind = (op & 0x40) ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX;
    _COSAPI_FPRecord records[4] = {};
    _COSAPI_VerifyFPResult results[4] = {};
    for (int i = 0; i < 4; ++i) {
        records[i].type = kind;
        results[i].record.type = kind;
    }
    uint64_t count = (op >> 2) % 5;
    unsigned char id[32];
    switch (op % 4) {
    case 0: (void)fp.getEnrollFPState(key.h, &dc, nullptr, &records[0]); break;
    case 1: (void)fp.getVerifyFPState(key.h, &dc, nullptr, (op & 0x80) ? results : nullptr, &count); break;
    case 2: (void)fp.getFPList(key.h, &dc, (op & 0x80) ? records : nullptr, &count); break;
    default: (void)fp.getUserID(key.h, &dc, 0, id); break;
    }
    for (int i = 0; i < 4; ++i) {
        COSAPI_FreeFPRecord(&records[i]);
        COSAPI_FreeFPRecord(&results[i].record);
    }
    return 0;
}
