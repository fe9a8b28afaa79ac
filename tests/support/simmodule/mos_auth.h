// Device authentication of the USB match-on-sensor module for the simulated
// module: its signing command (0xB4) signs the 32 bytes it is given, taken as
// the digest, with the module's SM2 device-authentication key, whose public
// half is the library's device-authentication key. Install it after the
// device commands, whose stand-in signature it replaces.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

// The test device-authentication key (SM2 private key) of the simulated module.
extern const uint8_t kDevAuthPrivateKey[32];

// SM2 signature r || s (32 bytes each) of a 32-byte digest under a raw
// private key; false on failure.
bool Sm2SignDigest(const uint8_t* priv, size_t privLen, const Bytes& digest, Bytes* signature);
// The public key X || Y of a raw SM2 private key.
bool Sm2PublicKey(const uint8_t* priv, size_t privLen, Bytes* pub);

class MosAuth {
public:
    static std::shared_ptr<MosAuth> InstallIn(SimModule& sim);

    // How the module signs: with its device-authentication key, or with a key
    // the library does not know (a fake module).
    enum class Signer { DeviceKey, OtherKey };
    void SetSigner(Signer signer);
    // Data of each signing request, in order.
    std::vector<Bytes> Challenges() const;

    Reply Handle(const Request& request);

private:
    mutable std::mutex m_mutex;
    Signer m_signer = Signer::DeviceKey;
    std::vector<Bytes> m_challenges;
};

}  // namespace sim
}  // namespace qvtest
