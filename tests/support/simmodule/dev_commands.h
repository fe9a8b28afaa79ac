// Device-management commands of the simulated module: product id, version
// text, press count, serial speed, serial number, calibration, key import and
// the SM2-wrapped session key, format, signing, firmware erase, the switch to
// the loader, and of the USB modules the LED, the module data and the
// selective suspend (FE without data, never answered). Installed into a
// SimModule's command table.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

class SimLoader;

// Module command codes of device management.
enum : uint8_t {
    CMD_SWITCH_BAUD = 0xA0,
    CMD_WRITE_SN = 0xA2,
    CMD_LINE_CALIBRATE = 0xA5,
    CMD_PRODUCT_ID = 0xA7,
    CMD_VERSION = 0xA9,
    CMD_IMPORT_KEY = 0xB0,
    CMD_FORMAT = 0xB2,
    CMD_SIGN = 0xB4,
    CMD_SET_KEY = 0xB5,
    CMD_ENROLL_TIMES = 0xB7,
    CMD_LED_ON = 0xF3,
    CMD_LED_OFF = 0xF4,
    CMD_MODULE_DATA = 0xFC,
    CMD_TO_LOADER = 0xFD,
    CMD_CLEAR_COS = 0xFE,
};

// Error status of a refused guard or malformed command.
constexpr uint8_t STATUS_FAIL = 0xF2;

// The simulator's SM2 private key matching the library's key-wrapping public key.
extern const uint8_t kKeyWrapPrivateKey[32];

// SM2 decryption of C1 (X || Y) || C3 || C2 under a raw 32-byte private key.
bool Sm2Decrypt(const uint8_t* priv, size_t privLen, const Bytes& cipher, Bytes* plain);

struct DevState {
    uint8_t enrollTimes = 12;
    uint16_t productId = 0x4D31;
    Bytes version;  // A9 reply; default "QVSIM-FW-1.00"
    size_t productIdReplyLength = 64;
    int baudCode = -1;    // last code of A0
    Bytes writtenSerial;  // last data of A2
    Bytes importedBlob;   // last data of B0
    Bytes sessionKey;     // last key unwrapped from B5
    int formats = 0;
    int clears = 0;
    int calibrations = 0;
    bool calibrationPatternOk = false;
    bool clearGuardOk = false;
    bool inLoader = false;  // after a good FD
    // Models that differ: FD answered with a status before the switch (else
    // the module leaves silently) and the guard block FE takes (empty: the
    // match-on-chip block).
    bool answersToLoader = false;
    Bytes clearGuard;
    // USB modules.
    bool ledOn = false;
    int ledSwitches = 0;               // F3 and F4 taken
    Bytes moduleData;                  // FC reply; default 5 bytes
    int suspends = 0;                  // FE without data
    std::vector<Bytes> toLoaderCodes;  // FD guard codes taken besides the version-1 one
    Bytes toLoaderCode;                // data of the FD that switched
};

class DevCommands {
public:
    // Installs the handlers; a given loader becomes active on the switch to it.
    explicit DevCommands(SimModule& sim, SimLoader* loader = nullptr);

    DevState Get() const;
    template <typename Fn>
    void Update(Fn&& fn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        fn(m_state);
    }

private:
    Reply Handle(State& state, const Request& request);

    mutable std::mutex m_mutex;
    DevState m_state;
    SimLoader* m_loader;
};

}  // namespace sim
}  // namespace qvtest
