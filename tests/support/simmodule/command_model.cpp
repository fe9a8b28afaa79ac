/*
 * Queues failure statuses per command. FailNext appends under the model's lock, and TakeFailure,
 * called from a model's Handle under that same lock, takes them first in, first out.
 */
#include "simmodule/command_model.h"

namespace qvtest {
namespace sim {

void CommandModel::FailNext(uint8_t cmd, uint8_t status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext[cmd].push_back(status);
}

bool CommandModel::TakeFailure(uint8_t cmd, uint8_t* status) {
    auto failed = m_failNext.find(cmd);
    if (failed == m_failNext.end() || failed->second.empty()) return false;
    *status = failed->second.front();
    failed->second.pop_front();
    return true;
}

}  // namespace sim
}  // namespace qvtest
