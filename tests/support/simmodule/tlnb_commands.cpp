/*
 * Holds the template store of the TLNB modules and answers its commands under the model's mutex.
 * Test-side setters and getters go through Locked. Handle first gives an armed failure its chance,
 * then splits a leading slot byte from the body and dispatches by command. Override replies for
 * the name and flag reads, and a queue of FIDO replies, let tests shape answers without changing
 * stored data.
 */
#include "simmodule/tlnb_commands.h"

namespace qvtest {
namespace sim {

namespace {

// Error status of a malformed request.
constexpr uint8_t kStatusFail = 0xF2;
// Status of a slot that holds nothing.
constexpr uint8_t kStatusEmpty = 0xE9;

// Commands InstallModel registers for this model, including A5 and A6.
const uint8_t kTlnbCommands[] = {CMD_TLNB_SET_SELF_DATA,   CMD_TLNB_SET_TEMPLATE, CMD_TLNB_GET_TEMPLATE,
                             CMD_TLNB_SET_HASH,        CMD_TLNB_GET_HASH,     CMD_TLNB_SET_NAME,
                             CMD_TLNB_GET_NAME,        CMD_TLNB_FIDO,         CMD_TLNB_GET_MULTI_FINGER,
                             CMD_TLNB_SET_MULTI_FINGER};

}  // namespace

std::shared_ptr<TlnbModel> TlnbModel::InstallIn(SimModule& sim) {
    return InstallModel<TlnbModel>(sim, kTlnbCommands);
}

void TlnbModel::SetFinger(uint8_t slot, const Finger& finger) {
    Locked([&] { m_fingers[slot] = finger; });
}

std::map<uint8_t, TlnbModel::Finger> TlnbModel::Fingers() const {
    return Locked([&] { return m_fingers; });
}

Bytes TlnbModel::SelfData() const {
    return Locked([&] { return m_selfData; });
}

uint8_t TlnbModel::FlagByte() const {
    return Locked([&] { return m_flag; });
}

void TlnbModel::SetFlagByte(uint8_t value) {
    Locked([&] {
        m_flag = value;
        // Writing the flag drops any override reply, so the next A5 answers the stored byte.
        m_flagReplySet = false;
    });
}

void TlnbModel::SetFlagReply(const Bytes& reply) {
    Locked([&] {
        m_flagReply = reply;
        m_flagReplySet = true;
    });
}

void TlnbModel::SetNameReply(const Bytes& reply) {
    Locked([&] {
        m_nameReply = reply;
        m_nameReplySet = true;
    });
}

void TlnbModel::AddFidoReply(const Bytes& reply) {
    Locked([&] { m_fidoReplies.push_back(reply); });
}

std::vector<Bytes> TlnbModel::FidoCommands() const {
    return Locked([&] { return m_fidoCommands; });
}

Reply TlnbModel::Handle(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t failure = 0;
    // When TakeFailure supplies a status for this command, that status is the reply and nothing is
    // stored or logged.
    if (TakeFailure(request.cmd, &failure)) return Reply::Status(failure);
    const Bytes& d = request.data;
    // Per-finger commands begin with the slot byte.
    const bool hasSlot = !d.empty();
    const uint8_t slot = hasSlot ? d[0] : 0;
    // For commands without a slot byte, slot and rest are computed but not used.
    const Bytes rest = hasSlot ? Bytes(d.begin() + 1, d.end()) : Bytes();
    auto finger = m_fingers.find(slot);
    const bool known = finger != m_fingers.end();
    switch (request.cmd) {
    case CMD_TLNB_SET_SELF_DATA:
        // Self data carries no slot byte: the whole body must be exactly 32 bytes.
        if (d.size() != kSelfDataLength) return Reply::Status(kStatusFail);
        m_selfData = d;
        return Reply::Ok();
    case CMD_TLNB_SET_TEMPLATE:
        if (rest.empty()) return Reply::Status(kStatusFail);
        // operator[] creates the slot on first write, so a slot written only through one SET
        // command has its other fields empty.
        m_fingers[slot].tmpl = rest;
        return Reply::Ok();
    case CMD_TLNB_GET_TEMPLATE:
        // Reads take exactly the slot byte; an unknown slot answers E9.
        if (d.size() != 1) return Reply::Status(kStatusFail);
        return known ? Reply::Ok(finger->second.tmpl) : Reply::Status(kStatusEmpty);
    case CMD_TLNB_SET_HASH:
        if (rest.size() != kHashLength) return Reply::Status(kStatusFail);
        m_fingers[slot].hash = rest;
        return Reply::Ok();
    case CMD_TLNB_GET_HASH:
        if (d.size() != 1) return Reply::Status(kStatusFail);
        return known ? Reply::Ok(finger->second.hash) : Reply::Status(kStatusEmpty);
    case CMD_TLNB_SET_NAME:
        // Body is the slot byte plus exactly 96 name bytes, 97 in all.
        if (rest.size() != kNameFieldLength) return Reply::Status(kStatusFail);
        m_fingers[slot].nameField = rest;
        return Reply::Ok();
    case CMD_TLNB_GET_NAME:
        if (d.size() != 1) return Reply::Status(kStatusFail);
        // The override answers every slot, including unknown ones.
        if (m_nameReplySet) return Reply::Ok(m_nameReply);
        return known ? Reply::Ok(finger->second.nameField) : Reply::Status(kStatusEmpty);
    case CMD_TLNB_FIDO: {
        m_fidoCommands.push_back(d);
        // With no scripted reply queued, the command's own bytes are echoed back.
        if (m_fidoReplies.empty()) return Reply::Ok(d);
        Bytes reply = m_fidoReplies.front();
        m_fidoReplies.pop_front();
        return Reply::Ok(reply);
    }
    case CMD_TLNB_SET_MULTI_FINGER:
        // A6 writes the flag and takes exactly one byte; A5 reads it and takes none.
        if (d.size() != 1) return Reply::Status(kStatusFail);
        m_flag = d[0];
        m_flagReplySet = false;
        return Reply::Ok();
    case CMD_TLNB_GET_MULTI_FINGER:
        if (!d.empty()) return Reply::Status(kStatusFail);
        return Reply::Ok(m_flagReplySet ? m_flagReply : Bytes{m_flag});
    default: return Reply::Status(STATUS_COMMAND_INVALID);
    }
}

}  // namespace sim
}  // namespace qvtest
