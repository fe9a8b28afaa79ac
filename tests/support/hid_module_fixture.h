// A HID match-on-chip module connected through the facade: the USB module
// fixture with the peer speaking HID reports (KWOD, tag C0, 64 bytes, one
// trailing report after each reply). Tests read the module commands as they
// went, each with the transfers that carried it.
#pragma once

#include <vector>

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "hid_report.h"
#include "usb_module_fixture.h"

namespace qvtest {

// One module command and the transfers of its exchange (its output reports,
// the input reports read after them).
struct HidExchange {
    int cmd = -1;  // -1: not a plain module frame (encrypted, or no frame)
    bool encrypted = false;
    Bytes frame;
    std::vector<FakeTransport::Transfer> transfers;
};

class HidModuleTest : public UsbModuleTest {
protected:
    HidModuleTest() { peerOptions = ModulePeerOptions::Hid(); }

    void OpenHid(_COSAPI_COSTYPE cosType = 24, _DEV_DEVTYPE devType = 29, bool allFeatures = true) {
        Open(cosType, devType, allFeatures);
    }

    BaseAPIEx_HIDKey* hidSender() const { return static_cast<BaseAPIEx_HIDKey*>(ctx->instance->m_pBaseAPI); }

    // The connection's exchanges in order.
    std::vector<HidExchange> Exchanges() const {
        std::vector<HidExchange> out;
        hid::HostReportJoiner joiner{hid::KeyFormat()};
        bool reading = true;
        for (const FakeTransport::Transfer& t : fake->Sends()) {
            if (t.direction == DEVIO_DIRECTION_WRITE && (reading || out.empty())) {
                out.emplace_back();
                reading = false;
            }
            if (out.empty()) continue;
            HidExchange& x = out.back();
            x.transfers.push_back(t);
            if (t.direction != DEVIO_DIRECTION_WRITE) {
                reading = true;
                continue;
            }
            if (joiner.Feed(t.sent, &x.frame) != hid::HostReportJoiner::Complete) continue;
            FrameDecoder decoder;
            Frame f;
            decoder.Feed(x.frame);
            if (decoder.Next(&f) && f.crcOk && !f.body.empty()) {
                x.encrypted = f.flag == 1;
                if (!x.encrypted) x.cmd = f.body[0];
            }
        }
        return out;
    }
};

}  // namespace qvtest
