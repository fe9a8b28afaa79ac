// Fingerprint tests of the module families on the USB module fixture (USB
// packets, HID reports, mass-storage blocks): the facade's operations for
// the families' tables of commands and time-outs, and the checks they share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "fp_messages.h"
#include "usb_module_fixture.h"

namespace fptest {

enum class FPOp {
    Enroll,      // slot 12, three presses
    EnrollPoll,  // no record asked for
    VerifyOne,   // slot 3
    VerifyPoll,  // room for one result
    VerifyList,  // slots 3 and 5
    Compare,     // slot 3 with slot 5
    List,        // room for eight records
    BiosList,    // room for eight records
    DeleteOne,   // slot 3
    DeleteTwo,   // slots 3 and 5
    DeleteAll,
    Abort,
    Calibrate,
    Image0,  // the lengths only
    Image1,
    Image2,
};

// One row of a family's table: the operation, the module commands it sends,
// the time-out its transfers carry and its answer.
struct FPOpCase {
    FPOp op;
    std::vector<uint8_t> commands;
    uint64_t timeoutMs;
    uint32_t code;
};

// Runs the operations on a connection, without a device context.
class FPOperations {
public:
    explicit FPOperations(_COSAPIContext* ctx) : m_ctx(ctx), m_out(8) { COSAPI_InitVerifyFPResult(&m_result); }

    static const char* Name(FPOp op) {
        static const char* const kNames[] = {
            "enroll",     "enroll poll", "verify one", "verify poll", "verify list", "compare", "list",    "BIOS list",
            "delete one", "delete two",  "delete all", "abort",       "calibrate",   "image 0", "image 1", "image 2"};
        return kNames[static_cast<int>(op)];
    }

    uint32_t Run(FPOp op) {
        switch (op) {
        case FPOp::Enroll: {
            _COSAPI_EnrollFPMessage m = EnrollOf(12, 3);
            return COSAPI_EnrollFP(m_ctx, nullptr, &m);
        }
        case FPOp::EnrollPoll: return COSAPI_GetEnrollFPStateEx(m_ctx, nullptr, nullptr, nullptr);
        case FPOp::VerifyOne: {
            _COSAPI_VerifyFPMessage m = fptest::VerifyOne(3);
            return COSAPI_VerifyFP(m_ctx, nullptr, &m);
        }
        case FPOp::VerifyPoll:
            m_count = 1;
            return COSAPI_GetVerifyFPStateEx(m_ctx, nullptr, nullptr, &m_result, &m_count);
        case FPOp::VerifyList: {
            _COSAPI_VerifyFPMessage m = fptest::VerifyList(m_list, 2);
            return COSAPI_VerifyFP(m_ctx, nullptr, &m);
        }
        case FPOp::Compare: return COSAPI_IsFPRecordsEqual(m_ctx, nullptr, &m_list[0], &m_list[1]);
        case FPOp::List: m_count = 8; return COSAPI_GetFPList(m_ctx, nullptr, m_out.data(), &m_count);
        case FPOp::BiosList: m_count = 8; return COSAPI_GetFPList_BIOS(m_ctx, nullptr, m_out.data(), &m_count);
        case FPOp::DeleteOne: return COSAPI_DeleteFP(m_ctx, nullptr, m_list, 1);
        case FPOp::DeleteTwo: return COSAPI_DeleteFP(m_ctx, nullptr, m_list, 2);
        case FPOp::DeleteAll: return COSAPI_DeleteFP(m_ctx, nullptr, nullptr, 0);
        case FPOp::Abort: return COSAPI_AbortFP(m_ctx, nullptr);
        case FPOp::Calibrate: return COSAPI_CalibrateFP(m_ctx, nullptr);
        case FPOp::Image0: return COSAPI_GetSensorImage(m_ctx, nullptr, 0, nullptr, &m_length);
        case FPOp::Image1: return COSAPI_GetSensorImage(m_ctx, nullptr, 1, nullptr, &m_length);
        case FPOp::Image2: return COSAPI_GetSensorImage(m_ctx, nullptr, 2, nullptr, &m_length);
        }
        return COSRet::NOT_SUPPORTED;
    }

private:
    _COSAPIContext* m_ctx;
    _COSAPI_FPRecord m_list[2] = {IndexRec(3), IndexRec(5)};
    std::vector<_COSAPI_FPRecord> m_out;
    _COSAPI_VerifyFPResult m_result;
    uint64_t m_count = 8;
    uint64_t m_length = 0;
};

// The checks the module families share, on their fixture (Base: the USB
// module fixture or one derived from it).
template <class Base>
class ModuleFPTest : public Base {
protected:
    uint32_t VerifyState(_COSAPI_VerifyFPResult* result, uint64_t* count) {
        return COSAPI_GetVerifyFPStateEx(this->ctx, nullptr, nullptr, result, count);
    }

    // The connect read the parameters, then the IV, both plain; the IV is in
    // the sender's key block and no key is in force, so frames stay plain.
    template <class Sender>
    void ExpectPlainConnect(const Sender* sender) {
        EXPECT_EQ(this->Commands(), (std::vector<uint8_t>{0xA1, 0xB1}));
        for (const qvtest::sim::Request& r : this->module->table().Requests()) EXPECT_FALSE(r.encrypted);
        const qvtest::Bytes iv = this->module->table().WithState([](qvtest::sim::State& s) { return s.iv; });
        const CmdCryptParam& block = sender->m_cmdCryptParam;
        ASSERT_EQ(block.m_ivLen, iv.size());
        EXPECT_EQ(qvtest::Bytes(block.m_iv, block.m_iv + iv.size()), iv);
        EXPECT_EQ(sender->m_pCurCryptParam, nullptr) << "frames stay plain";
    }

    // Without the module's list flag mode 2 is refused before the list is
    // looked at, and nothing is sent.
    void ExpectListVerificationRefused() {
        _COSAPI_FPRecord list[1] = {IndexRec(1)};
        _COSAPI_VerifyFPMessage m = VerifyList(list, 1);
        EXPECT_EQ(COSAPI_VerifyFP(this->ctx, nullptr, &m), COSRet::NOT_SUPPORTED);
        _COSAPI_VerifyFPMessage noList = VerifyList(nullptr, 1);
        EXPECT_EQ(COSAPI_VerifyFP(this->ctx, nullptr, &noList), COSRet::NOT_SUPPORTED);
        EXPECT_TRUE(this->Commands().empty());
    }

    // The poll refuses a result array without room before it asks the module,
    // so that a match is not lost.
    void ExpectVerifyPollRefusesAnArrayWithoutRoom() {
        this->fp->Store(1, 1);
        this->fp->AddPress(qvtest::sim::Press::Finger(1));
        _COSAPI_VerifyFPMessage m = VerifyOne(1);
        ASSERT_EQ(COSAPI_VerifyFP(this->ctx, nullptr, &m), 0u);
        this->Clear();
        _COSAPI_VerifyFPResult res;
        COSAPI_InitVerifyFPResult(&res);
        uint64_t count = 0;
        EXPECT_EQ(VerifyState(&res, &count), COSRet::BUFFER_TOO_SMALL);
        EXPECT_EQ(count, 1u);
        EXPECT_TRUE(this->Commands().empty());
        EXPECT_EQ(VerifyState(&res, &count), 0u);
        EXPECT_EQ(res.record.index, 1u);
    }

    // Images of types 0 to 2 in one piece, by the two-call rule; type 3 (the
    // chunked capture) is not the family's and asks nothing.
    void ExpectImagesOfTypesZeroToTwo(const qvtest::Bytes& image) {
        this->fp->SetImage(image);
        for (uint8_t type : {0, 1, 2}) {
            SCOPED_TRACE(int(type));
            uint64_t length = 0;
            ASSERT_EQ(COSAPI_GetSensorImage(this->ctx, nullptr, type, nullptr, &length), 0u);
            ASSERT_EQ(length, image.size());
            qvtest::Bytes out(length);
            length = out.size() - 1;
            EXPECT_EQ(COSAPI_GetSensorImage(this->ctx, nullptr, type, out.data(), &length), COSRet::BUFFER_TOO_SMALL);
            length = out.size();
            ASSERT_EQ(COSAPI_GetSensorImage(this->ctx, nullptr, type, out.data(), &length), 0u);
            EXPECT_EQ(out, image);
        }
        this->Clear();
        uint64_t length = 100;
        EXPECT_EQ(COSAPI_GetSensorImage(this->ctx, nullptr, 3, nullptr, &length), COSRet::NOT_SUPPORTED);
        EXPECT_EQ(COSAPI_GetSensorImage(this->ctx, nullptr, 3, nullptr, nullptr), COSRet::ARGUMENTBAD);
        EXPECT_TRUE(this->Commands().empty()) << "no chunked capture on this family";
    }
};

}  // namespace fptest
