// Answers to the state polls of the threaded module families: the input is a
// run of module answers (a transfer failure, or a status byte with its data)
// that an enroll worker and then a verify worker poll through; every answer
// ends as a collected status or a verification result, and both workers end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/SModuleExchange.h"
#include "COSAPI/fingerprint/SModuleWorkers.h"

namespace {

struct Answer {
    bool failed;
    uint8_t status;
    const uint8_t* data;
    size_t length;
};

// Replays the answers in order; past the end it answers the cancel state,
// which ends every worker.
class ReplayLink : public SModuleWorkerLink {
public:
    explicit ReplayLink(std::deque<Answer> answers) : m_answers(std::move(answers)) {}

    uint32_t ready() const override { return COSRet::OK; }

    uint32_t exchange(void*, const _cosDeviceContext*, const CmdSet_SModule&, CmdSet_SModule* reply,
                      uint32_t) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        Answer a{false, 0xE3, nullptr, 0};
        if (!m_answers.empty()) {
            a = m_answers.front();
            m_answers.pop_front();
        }
        if (a.failed) return COSRet::RECEIVE_DATA_INVALID;
        reply->m_status = a.status;
        const size_t n = a.length < reply->m_inDataLen ? a.length : reply->m_inDataLen;
        if (n > 0 && reply->m_inData != nullptr) std::memcpy(reply->m_inData, a.data, n);
        reply->m_inDataLen = n;
        return COSRet::OK;
    }

    uint32_t writeAlone(void*, const _cosDeviceContext*, const CmdSet_SModule&) override { return COSRet::OK; }

private:
    std::mutex m_mutex;
    std::deque<Answer> m_answers;
};

// Input: per answer one byte (bit 7: a failed transfer; bits 0-5: data
// length), the status byte, then the data.
std::deque<Answer> Split(const uint8_t* data, size_t size) {
    std::deque<Answer> out;
    size_t pos = 0;
    while (pos + 2 <= size && out.size() < 64) {
        const uint8_t head = data[pos];
        Answer a{(head & 0x80) != 0, data[pos + 1], data + pos + 2, 0};
        pos += 2;
        a.length = head & 0x3F;
        if (a.length > size - pos) a.length = size - pos;
        pos += a.length;
        out.push_back(a);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReplayLink link(Split(data, size));
    {
        SModuleWorkers workers(link, SModuleWorkerTiming{0, 0, 0});
        // The answers run out into the cancel state: each worker ends by itself.
        if (workers.runEnroll(nullptr, nullptr) != COSRet::OK) abort();
        while (workers.enrollRunning()) std::this_thread::yield();
        workers.endEnroll();
        if (SModuleWorkers::inProgress(workers.takeEnrollStatus())) abort();

        if (workers.runVerify(nullptr, nullptr) != COSRet::OK) abort();
        while (workers.verifyRunning()) std::this_thread::yield();
        workers.endVerify();
        uint16_t slot = 0;
        uint16_t score = 0;
        if (SModuleWorkers::inProgress(workers.verifyResult(&slot, &score))) abort();
    }
    uint16_t slot = 0;
    uint16_t score = 0;
    const uint32_t ret = SModule_ReadMatch(size > 0 ? data : nullptr, size, &slot, &score);
    if ((size >= 4) != (ret == COSRet::OK)) abort();
    return 0;
}
