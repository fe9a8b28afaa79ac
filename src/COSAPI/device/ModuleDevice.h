// Steps the device-management families of the fingerprint modules share,
// whatever their sender: device information, the IV given at connect, the
// SM2-wrapped session key and signing. Each step sends its module commands
// through the family's port, which carries one command by the family's own
// rules (exchange, crypt block, context) and maps the reply's status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/device/DevInfo.h"

class CmdCryptParam;
class CmdSet_SModule;
class COSFeature_FPModule;

// One module command of a family: its data sent, the reply prepared for its
// data, and the reply's status mapped (0 or the mapped code).
class ModuleCommandPort {
public:
    [[nodiscard]] virtual uint32_t send(uint8_t command, const unsigned char* data, unsigned long length,
                                        CmdSet_SModule* reply) = 0;

protected:
    ~ModuleCommandPort() = default;
};

// A port from a callable (command, data, length, reply) -> code.
template <class Fn>
class ModuleCommandPortOf final : public ModuleCommandPort {
public:
    explicit ModuleCommandPortOf(Fn fn) : m_fn(fn) {}
    uint32_t send(uint8_t command, const unsigned char* data, unsigned long length, CmdSet_SModule* reply) override {
        return m_fn(command, data, length, reply);
    }

private:
    Fn m_fn;
};
template <class Fn>
ModuleCommandPortOf<Fn> ModuleCommandPortFrom(Fn fn) {
    return ModuleCommandPortOf<Fn>(fn);
}

// A fixed block a module command carries (the erase's guard) and its length,
// taken together from the array so that the two cannot disagree.
struct ModuleGuardBlock {
    const unsigned char* data;
    unsigned long length;
};
template <size_t N>
constexpr ModuleGuardBlock ModuleGuardOf(const unsigned char (&block)[N]) {
    return {block, N};
}

// Where a family's device information comes from, beside the commands every
// module answers (serial number and COS version by 0xA1, the version text by
// 0xA9, the module data by 0xFC).
struct ModuleDevInfoSource {
    bool capacityFromModule;       // capacity and start index from 0xA1; else the two below
    uint32_t capacity;             //
    uint32_t startIndex;           //
    bool pressesFromModule;        // both press counts from 0xB7; else the two below
    uint32_t enrollTimes;          //
    uint32_t enrollPhaseTimes;     //
    bool productIdAlwaysByModule;  // 0xA7 whatever the feature record says
};

// Fills the fields of flags (already checked against the family's set), the
// commands in order 0xA1, 0xB7, 0xA7, 0xA9, 0xFC, each only when one of its
// fields is asked. Without the product-id flag of feature (or without a
// feature record) the customer code stands for the product id. The first
// failure ends it; fields written before stay written.
[[nodiscard]] uint32_t ModuleDevInfo_Fill(ModuleCommandPort& port, const ModuleDevInfoSource& source,
                                          const COSFeature_FPModule* feature, unsigned int flags,
                                          _COSAPI_DevInfo* info);

// The IV the module gives at connect (0xB1 reply) goes into the sender's own
// block, SM4-CBC; the key stays. An IV the block cannot hold is not stored.
void ModuleIV_Store(CmdCryptParam* own, const unsigned char* iv, uint64_t ivLength);

// Installs a session key. Refused before anything is sent: a key the block
// cannot hold (DATA_LEN_ERROR); a key, or an IV in the block, too short for
// the framer to encrypt with (ARGUMENTBAD, ModuleFrame::cryptUsable). The key
// goes to the module wrapped under the modules' SM2 key-wrapping public key
// (0xB5, through port), then into the sender's own block, which then becomes
// the block in force. A failure leaves the previous state.
[[nodiscard]] uint32_t ModuleSessionKey_Install(ModuleCommandPort& port, CmdCryptParam* own, CmdCryptParam** active,
                                                const unsigned char* key, unsigned long length);

// Plain frames from now on; the session key is wiped (the IV stays).
void ModuleSessionKey_Off(CmdCryptParam* own, CmdCryptParam** active);

// Has the module sign data (0xB4) and copies the signature out: a null
// buffer gives the length only, a short one BUFFER_TOO_SMALL.
[[nodiscard]] uint32_t ModuleSign(ModuleCommandPort& port, const unsigned char* data, unsigned long length,
                                  unsigned char* signature, unsigned long* signatureLength);
