// Template-store commands of the TLNB modules for the simulated module: per
// slot a template, a 32-byte hash and a 96-byte name field, 32 bytes of host
// data, a FIDO authenticator that answers from a script (or echoes) and the
// multi-finger flag byte. Installed into a SimModule's command table (the pty
// module or a peer connection's table); it takes 0xA5 and 0xA6, so install
// it after the device commands on a connection that plays a TLNB module.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "simmodule/command_model.h"
#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

enum : uint8_t {
    CMD_TLNB_SET_SELF_DATA = 0x50,
    CMD_TLNB_SET_TEMPLATE = 0x51,
    CMD_TLNB_GET_TEMPLATE = 0x52,
    CMD_TLNB_SET_HASH = 0x53,
    CMD_TLNB_GET_HASH = 0x54,
    CMD_TLNB_SET_NAME = 0x55,
    CMD_TLNB_GET_NAME = 0x56,
    CMD_TLNB_FIDO = 0x5F,
    CMD_TLNB_GET_MULTI_FINGER = 0xA5,
    CMD_TLNB_SET_MULTI_FINGER = 0xA6,
};

class TlnbModel : public CommandModel {
public:
    static std::shared_ptr<TlnbModel> InstallIn(SimModule& sim);

    static constexpr size_t kSelfDataLength = 32;
    static constexpr size_t kHashLength = 32;
    static constexpr size_t kNameFieldLength = 96;

    struct Finger {
        Bytes tmpl;
        Bytes hash;
        Bytes nameField;  // as written (96 bytes)
    };

    // Per-slot data as the module holds it.
    void SetFinger(uint8_t slot, const Finger& finger);
    std::map<uint8_t, Finger> Fingers() const;
    Bytes SelfData() const;
    // The stored flag byte (0xFF until written) and, when set, the bytes 0xA5
    // answers instead of it (an empty reply included).
    uint8_t FlagByte() const;
    void SetFlagByte(uint8_t value);
    void SetFlagReply(const Bytes& reply);
    // The reply of 0x56 for every slot instead of the stored field.
    void SetNameReply(const Bytes& reply);
    // The authenticator's next replies, in order; with none left it echoes.
    void AddFidoReply(const Bytes& reply);
    std::vector<Bytes> FidoCommands() const;

    Reply Handle(const Request& request);

private:
    std::map<uint8_t, Finger> m_fingers;
    Bytes m_selfData;
    uint8_t m_flag = 0xFF;
    bool m_flagReplySet = false;
    Bytes m_flagReply;
    bool m_nameReplySet = false;
    Bytes m_nameReply;
    std::deque<Bytes> m_fidoReplies;
    std::vector<Bytes> m_fidoCommands;
};

}  // namespace sim
}  // namespace qvtest
