// In-process peer of the USB packet and HID families for FakeTransport: it
// takes the packets a sender writes apart (a tagged frame, cascade packets,
// HID output reports, or the bytes of one write as they are), hands the request to the model of that
// connection and answers the following reads with the model's reply, packed
// the same way. Each connection (device name) has its own model, so the same
// command codes can mean different things on two devices.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"
#include "hid_report.h"
#include "simmodule/sim_module.h"
#include "wbf_packet.h"

namespace qvtest {

// What a model answers to one request.
struct PeerAnswer {
    bool answered = true;  // false: nothing comes back, reads time out
    Bytes payload;
    uint32_t readResult = DevIoRet::OK;  // nonzero: the read of this reply fails with it (the reply is lost)

    static PeerAnswer Of(Bytes payload) { return PeerAnswer{true, std::move(payload), DevIoRet::OK}; }
    static PeerAnswer Silent() { return PeerAnswer{false, {}, DevIoRet::OK}; }
    static PeerAnswer Lost(uint32_t readResult) { return PeerAnswer{true, {}, readResult}; }
};

// A device behind the peer: one request in, one answer out.
class PeerModel {
public:
    virtual ~PeerModel();
    virtual PeerAnswer Answer(const Bytes& request) = 0;
};

// A fingerprint module: the request is a module frame (EF 01 FF FF ...),
// answered from a command table. table() is the hook where a test or a model
// installs the commands of its family (FpModel::InstallIn, DevCommands, ...);
// the table's State holds the key and IV of encrypted frames, and its fault
// knobs (busy, silent, bad CRC, truncated, stray) apply as on the pty.
class ModuleModel : public PeerModel {
public:
    ModuleModel() = default;
    PeerAnswer Answer(const Bytes& request) override;

    sim::SimModule& table() { return m_table; }
    size_t BadRequests() const;  // requests that held no whole module frame

private:
    sim::SimModule m_table;  // never started: its command table and state only
    mutable std::mutex m_mutex;
    size_t m_bad = 0;
};

// How a connection's packets are made.
struct ModulePeerOptions {
    bool cascade = false;  // requests and replies as cascade packets
    bool tagged = true;    // false: each write is one request and each reply goes as it is
    // With tagged false: bytes of a command block in front of each write's
    // request (a mass-storage vendor block), dropped.
    size_t writePrefix = 0;
    // HID reports of this format both ways (the other two are then not read);
    // each reply is followed by one filler report for the sender's trailing
    // read when trailingReport is set.
    bool hidReports = false;
    hid::ReportFormat hidFormat = hid::KeyFormat();
    bool trailingReport = true;

    static ModulePeerOptions Hid(bool trailingReport = true) {
        ModulePeerOptions o;
        o.hidReports = true;
        o.trailingReport = trailingReport;
        return o;
    }
};

class ModulePeer {
public:
    using Options = ModulePeerOptions;

    // Answers the fake's transfers from now on; the destructor takes the responder back.
    explicit ModulePeer(FakeTransport& fake);
    ~ModulePeer();
    ModulePeer(const ModulePeer&) = delete;
    ModulePeer& operator=(const ModulePeer&) = delete;

    // The model of the connections to device; set again, it replaces the one before.
    void SetModel(const std::string& device, std::shared_ptr<PeerModel> model, Options options);
    void SetModel(const std::string& device, std::shared_ptr<PeerModel> model) {
        SetModel(device, std::move(model), Options());
    }
    // A module model for device, its command table ready for the family's commands.
    std::shared_ptr<ModuleModel> AddModule(const std::string& device, Options options = Options());

    // Whole requests of device, in order (the payloads of the tagged frames).
    std::vector<Bytes> Requests(const std::string& device) const;
    size_t BadPackets(const std::string& device) const;      // writes that were no packet of the framing
    size_t InterruptWaits(const std::string& device) const;  // transfers with direction 4
    size_t PendingReads(const std::string& device) const;    // reply packets not read yet

private:
    struct Device {
        std::shared_ptr<PeerModel> model;
        Options options;
        wbf::Reassembler reassembler;
        std::shared_ptr<hid::HostReportJoiner> joiner;  // with HID reports
        std::vector<Bytes> requests;
        std::vector<Bytes> replies;  // packets still to be read
        uint32_t lostResult = DevIoRet::OK;
        size_t answering = 0;  // requests in the model right now
        size_t bad = 0;
        size_t waits = 0;
    };

    uint32_t Respond(const FakeTransport::Transfer& transfer, std::vector<uint8_t>& reply);
    uint32_t Write(const std::string& device, const Bytes& sent);
    uint32_t Read(const std::string& device, std::vector<uint8_t>& reply);

    FakeTransport& m_fake;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<std::string, Device> m_devices;
};

}  // namespace qvtest
