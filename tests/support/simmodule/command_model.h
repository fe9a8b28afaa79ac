// What the command models of the simulated module share: their lock, the
// failure statuses queued for a command's next requests, and how a model
// whose Handle answers a list of commands goes into a module's command table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

class CommandModel {
public:
    // The next request of cmd is answered with this status and nothing else.
    void FailNext(uint8_t cmd, uint8_t status);

protected:
    CommandModel() = default;
    ~CommandModel() = default;
    CommandModel(const CommandModel&) = delete;
    CommandModel& operator=(const CommandModel&) = delete;

    // A status queued for cmd, taken from its queue; the caller holds m_mutex.
    bool TakeFailure(uint8_t cmd, uint8_t* status);
    // What f gives, under the model's lock.
    template <class F>
    auto Locked(F f) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f();
    }

    mutable std::mutex m_mutex;

private:
    std::map<uint8_t, std::deque<uint8_t>> m_failNext;
};

// A new Model whose Handle answers the commands in the module's table.
template <class Model, size_t N>
std::shared_ptr<Model> InstallModel(SimModule& sim, const uint8_t (&commands)[N]) {
    auto model = std::make_shared<Model>();
    for (uint8_t cmd : commands) {
        sim.SetHandler(cmd, [model](State&, const Request& request) { return model->Handle(request); });
    }
    return model;
}

}  // namespace sim
}  // namespace qvtest
