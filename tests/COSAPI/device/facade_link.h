// A device family reached through the facade alone: the derived fixture's
// peer plays the device on a pseudo-terminal, Connect opens it under a COS
// type, TearDown disconnects before the peer goes.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "sim_pty_fixture.h"

namespace devtest {

class FacadeLinkTest : public ::testing::Test {
protected:
    void TearDown() override { Disconnect(); }

    // Connects path as cosType (a fatal failure when it does not connect).
    void Connect(_COSAPI_COSTYPE cosType, const std::string& path) {
        _COSAPI_ENUM_ELEMENT element;
        std::memset(&element, 0, sizeof(element));
        element.cosType = cosType;
        ASSERT_LT(path.size(), sizeof(element.devName));
        std::memcpy(element.devName, path.data(), path.size());
        _cosDeviceContext settings = qvtest::SerialModuleSettings();
        ASSERT_EQ(COSAPI_Connect(&element, &settings, &ctx), COSRet::OK);
        ASSERT_NE(ctx, nullptr);
    }
    void Disconnect() {
        if (ctx == nullptr) return;
        EXPECT_EQ(COSAPI_DisConnect(ctx, nullptr), COSRet::OK);
        ctx = nullptr;
    }

    static void RecordProgress(void* user, unsigned long percent) {
        static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
    }

    _COSAPIContext* ctx = nullptr;
    // The settings of each call: the module's line, reads bounded by 1 s.
    _cosDeviceContext call = qvtest::SerialModuleContext(1000);
    std::vector<unsigned long> progress;
};

}  // namespace devtest
