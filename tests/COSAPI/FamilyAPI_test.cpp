// The family base: the "not ready" answers in their one order (sender,
// parser, required pointers) and the parser the base owns.
#include "COSAPI/FamilyAPI.h"

#include <gtest/gtest.h>

#include "COSAPI/COSCommon.h"
#include "COSAPI/fingerprint/TestAPI.h"

namespace {

struct StubSender {};

// Counts its objects, so that the test sees the base free its parser.
struct CountedParser {
    CountedParser() { ++alive; }
    ~CountedParser() { --alive; }
    static int alive;
};
int CountedParser::alive = 0;

class StubFamily : public FamilyAPI<TestAPI, StubSender, CountedParser> {
public:
    explicit StubFamily(StubSender* sender) : FamilyAPI(sender) {}
    using FamilyAPI::checkReady;
    using FamilyAPI::checkSender;
    void dropParser() {
        delete m_parser;
        m_parser = nullptr;
    }
};

TEST(FamilyAPITest, NotReadyAnswersInOrder) {
    StubSender sender;
    const int x = 0;
    const int* none = nullptr;
    {
        StubFamily family(&sender);
        EXPECT_EQ(CountedParser::alive, 1);
        EXPECT_EQ(family.checkSender(), COSRet::OK);
        EXPECT_EQ(family.checkReady(), COSRet::OK);
        EXPECT_EQ(family.checkReady(&x, &sender), COSRet::OK);
        EXPECT_EQ(family.checkReady(&x, none), COSRet::ARGUMENTBAD);
        family.dropParser();
        EXPECT_EQ(family.checkSender(), COSRet::OK);
        EXPECT_EQ(family.checkReady(none), COSRet::RECV_PARSER_INVALID) << "the parser before the arguments";
    }
    EXPECT_EQ(CountedParser::alive, 0);
    {
        StubFamily orphan(nullptr);
        EXPECT_EQ(orphan.checkSender(), COSRet::BASEAPI_INVALID);
        orphan.dropParser();
        EXPECT_EQ(orphan.checkReady(none), COSRet::BASEAPI_INVALID) << "the sender first";
    }
    EXPECT_EQ(CountedParser::alive, 0) << "the base frees its parser";
}

}  // namespace
