// A USB (WBF) match-on-chip module connected through the facade: the fake
// transport at the COS type's device type, the module peer answering from the
// simulated module's device-management and fingerprint commands. Tests read
// the module commands as they went on the wire, with the context of each
// transfer.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/COSInstance.h"
#include "COSAPI/commands/BaseAPIEx_WBFKey.h"
#include "fake_transport.h"
#include "module_frame_codec.h"
#include "module_peer.h"
#include "simmodule/dev_commands.h"
#include "simmodule/fp_commands.h"
#include "wbf_packet.h"

namespace qvtest {

// One transfer of the connection, tied to the module command it carries
// (a write) or answers (the reads after it).
struct UsbTransfer {
    uint32_t direction = 0;
    int cmd = -1;  // -1: not a plain module frame (encrypted, or no frame)
    bool encrypted = false;
    Bytes frame;  // the module frame inside the tagged packet (writes)
    FakeTransport::Transfer raw;
};

class UsbModuleTest : public ::testing::Test {
protected:
    static constexpr const char* kDevice = "usb-moc";

    void TearDown() override { Close(); }

    // The module and the transport for cosType at devType; allFeatures sets
    // the module's COS version so that its feature record gets the
    // encryption, list-verification, self-check and product-id flags.
    void Make(_COSAPI_COSTYPE cosType, _DEV_DEVTYPE devType, bool allFeatures = true) {
        Close();
        fake = std::make_unique<FakeTransport>(devType, std::vector<std::string>{kDevice});
        ASSERT_EQ(fake->registerResult(), DevIoRet::OK);
        peer = std::make_unique<ModulePeer>(*fake);
        module = peer->AddModule(kDevice);
        dev = std::make_unique<sim::DevCommands>(module->table());
        fp = sim::FpModel::InstallIn(module->table());
        SetFeatures(allFeatures);
        memset(&element, 0, sizeof(element));
        element.cosType = cosType;
        strcpy(element.devName, kDevice);
    }
    // Make, then COSAPI_Connect; the transfers of the connect are cleared.
    void Open(_COSAPI_COSTYPE cosType = 56, _DEV_DEVTYPE devType = 48, bool allFeatures = true) {
        Make(cosType, devType, allFeatures);
        ASSERT_EQ(COSAPI_Connect(&element, nullptr, &ctx), COSRet::OK);
        Clear();
    }
    void Close() {
        if (ctx != nullptr) COSAPI_DisConnect(ctx, nullptr);
        ctx = nullptr;
        fp.reset();
        dev.reset();
        module.reset();
        peer.reset();
        fake.reset();
    }

    // Tulm rules (first version byte 0x01, sent +1): version 11 gives every
    // flag the families read, version 1 none.
    void SetFeatures(bool all) {
        module->table().WithState([&](sim::State& s) {
            s.cosVersion = {{0x01, 0x00, 0x00, static_cast<uint8_t>(all ? 0x0B : 0x01)}};
        });
    }

    void Clear() {
        fake->ClearTransfers();
        module->table().ClearLog();
    }

    BaseAPIEx_WBFKey* sender() const { return static_cast<BaseAPIEx_WBFKey*>(ctx->instance->m_pBaseAPI); }

    // The connection's transfers in order, each tied to its module command.
    std::vector<UsbTransfer> Transfers() const {
        std::vector<UsbTransfer> out;
        int cmd = -1;
        for (const FakeTransport::Transfer& t : fake->Sends()) {
            UsbTransfer u;
            u.direction = t.direction;
            u.raw = t;
            if (t.direction == DEVIO_DIRECTION_WRITE) {
                uint8_t type = 0;
                FrameDecoder decoder;
                Frame f;
                cmd = -1;
                if (wbf::ParseTagged(t.sent, &type, &u.frame)) {
                    decoder.Feed(u.frame);
                    if (decoder.Next(&f) && f.crcOk && !f.body.empty()) {
                        u.encrypted = f.flag == 1;
                        if (!u.encrypted) cmd = f.body[0];
                    }
                }
            }
            u.cmd = cmd;
            out.push_back(u);
        }
        return out;
    }
    // The tagged packets written, as they went.
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> out;
        for (const auto& t : fake->Sends())
            if (t.direction == DEVIO_DIRECTION_WRITE) out.push_back(t.sent);
        return out;
    }
    // Module commands the module took, in order.
    std::vector<uint8_t> Commands() const { return module->table().Commands(); }
    std::vector<Bytes> DataOf(uint8_t cmd) const { return module->table().DataOf(cmd); }

    // The packet of a plain module command: tag, C0, LEN, frame.
    static Bytes PlainPacket(uint8_t cmd, const Bytes& data) {
        Bytes body(1 + data.size());
        body[0] = cmd;
        std::copy(data.begin(), data.end(), body.begin() + 1);
        return wbf::Tagged(EncodeFrame(body));
    }

    std::unique_ptr<FakeTransport> fake;
    std::unique_ptr<ModulePeer> peer;
    std::shared_ptr<ModuleModel> module;
    std::unique_ptr<sim::DevCommands> dev;
    std::shared_ptr<sim::FpModel> fp;
    _COSAPI_ENUM_ELEMENT element;
    _COSAPIContext* ctx = nullptr;
};

}  // namespace qvtest
