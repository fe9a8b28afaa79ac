// The serial smart-key binding of the smart-key fuzz targets, on the
// scripted line: the rest of the input are its scripted replies.
#pragma once

#include <cstring>
#include <deque>

#include "COSAPI/skf/SKFBindings.h"
#include "fuzz_support.h"

namespace qvfuzz {

// Up to four scripted replies taken from the rest of the input.
inline void ScriptSKFReplies(ScriptedLine& line, Input& in) {
    constexpr size_t kMaxReplies = 4;
    std::deque<Bytes> replies;
    while (!in.empty() && replies.size() < kMaxReplies) replies.push_back(NextReply(in));
    line.Script(std::move(replies));
}

// The binding over its sender and a context of 10 ms; with keyBlock the
// sender's key block (kSm4Key, kSm4Iv) is in force, so the frames of the
// operations that pass it on go encrypted.
struct SerialSKF {
    explicit SerialSKF(bool keyBlock) {
        if (keyBlock && sender.m_cmdCryptParam.setSymmKey(CMDCRYPT_ALG_SM4, CMDCRYPT_MODE_CBC, kSm4Key.data(),
                                                          kSm4Key.size(), kSm4Iv.data(), kSm4Iv.size()) == 0)
            sender.m_pCurCryptParam = &sender.m_cmdCryptParam;
        memset(&dc, 0, sizeof(dc));
        dc.timeoutFlag = 1;
        dc.timeoutMs = 10;
    }
    SerialSKF(const SerialSKF&) = delete;
    SerialSKF& operator=(const SerialSKF&) = delete;

    BaseAPIEx_SerialFPModule sender;
    SKFAPI_SKFSerial api{&sender};
    _cosDeviceContext dc;
};

}  // namespace qvfuzz
