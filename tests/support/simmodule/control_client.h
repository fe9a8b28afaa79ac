// Client of a simulated module's control socket (sim_control.h): one line
// out, one answer line back. With the smart-key mode's rows:
//   ControlClient control;
//   ASSERT_TRUE(control.Open(socketPath));
//   ASSERT_TRUE(AddApduRows(control, {{apdu, reply, 0x9000}}));
#pragma once

#include <string>
#include <vector>

#include "simmodule/skf_commands.h"

namespace qvtest {
namespace sim {

class ControlClient {
public:
    ControlClient() = default;
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    bool Open(const std::string& socketPath, std::string* why = nullptr);
    void Close();
    // Sends line and returns the answer line; empty when none came within timeoutMs.
    std::string Ask(const std::string& line, int timeoutMs = 5000);

private:
    int m_fd = -1;
    std::string m_pending;
};

// The control line that adds row.
std::string ApduRowLine(const ApduRow& row);
// Adds the rows in order; false (with the refused line's answer in why) at the first refusal.
bool AddApduRows(ControlClient& control, const std::vector<ApduRow>& rows, std::string* why = nullptr);

}  // namespace sim
}  // namespace qvtest
