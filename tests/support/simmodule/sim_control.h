// Control channel of a running simulated module, for scripts that drive it
// from outside (the simulator executable's --control socket): finger presses,
// the slot table and the module's state, one text line per command and one
// line per answer.
//
//   press finger N [COUNT]   good presses of finger N (N from 0 to 9999)
//   press good [COUNT]       good presses of finger 1
//   press bad|none|redundant|partial|lift [COUNT]
//                            a bad image, no finger, a redundant press, a
//                            partial press, "lift the finger"
//   presses                  number of presses not yet taken
//   presses clear            drops them
//   slots                    the slot table: "SLOT:FINGER" pairs
//   store SLOT FINGER        puts a finger into a slot
//   erase SLOT               empties a slot
//   phase                    idle, enrolling, enroll-done, verifying,
//                            verify-done, capturing or cancelled
//   requests [CMD]           requests taken so far (of command CMD, hex)
//   enroll-times N           presses an enrollment takes (needs device management)
//   cos-version HEX8         the COS version the device information reports
//                            (4 bytes; it selects the module's features)
//   fault busy|bad-crc|noise N [LEN]
//                            the next N replies: status FF instead of the
//                            handler's answer, a wrong CRC, or LEN random bytes
//                            (default 16) on the line before them
//   fault silent on|off      every request goes unanswered, or answered again
//   faults                   what is left of them: "busy:N bad-crc:N noise:N silent:on|off"
//   port remove|restore      the port goes away (the host sees a hang-up, the
//                            link is removed), or comes back on the same path;
//                            slots and presses stay
//   module-version TEXT      the version text of A9 (needs device management)
// Smart-key mode only (simmodule/skf_commands.h):
//   apdu HEX REPLY SW        a scripted row: the APDU HEX is answered with
//                            REPLY (hex, or - for none) and the status word SW
//                            (4 hex digits); answers the number of rows
//   apdu clear|rows          drops the rows, or counts them
//   firmware HEX4            the firmware version of the device information
//   match-state HEX2         the state byte of a match (D1, or F8)
//
// Answers are "ok" with the values asked for, or "error" with the reason.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "simmodule/sim_module.h"
#include "simmodule/skf_commands.h"
#include "simmodule/worker_thread.h"

namespace qvtest {
namespace sim {

class SimControl {
public:
    // model may be null (a module without the match-on-chip model): the press,
    // slot and phase commands are then refused; dev may be null: enroll-times
    // is then refused; skf is the smart-key mode's APDU table, or null.
    SimControl(SimModule& sim, FpModel* model, DevCommands* dev, SkfKey* skf = nullptr);

    // Runs one command line (without its line feed) and answers one line.
    std::string Execute(const std::string& line);

private:
    std::string Fault(const std::vector<std::string>& words);
    std::string Apdu(const std::vector<std::string>& words);

    SimModule& m_sim;
    FpModel* m_model;
    DevCommands* m_dev;
    SkfKey* m_skf;
};

// Serves a SimControl on a Unix stream socket, on a thread of its own: any
// number of lines per connection, one connection at a time.
class ControlServer {
public:
    explicit ControlServer(SimControl& control);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path (an existing socket there is replaced).
    bool Start(const std::string& path, std::string* why = nullptr);
    // Ends the thread and removes the socket.
    void Stop();

private:
    void Run();
    void Serve(int fd);

    SimControl& m_control;
    std::string m_path;
    int m_listen = -1;
    WorkerThread m_worker;
};

}  // namespace sim
}  // namespace qvtest
