// Base of every family object (an FPAPI, DevAPI, TestAPI, ... of one device
// family): the connection's sender, which the family holds but does not own,
// and the family's one-byte reply-parser object, which it owns. The parser is
// allocated without throwing; a family built without it answers
// RECV_PARSER_INVALID wherever it needs it. The "not ready" answers come from
// here alone, in the order every family checks: the sender, then the parser,
// then the operation's required pointers.
//   class FPAPI_X : public FamilyAPI<FPAPI, BaseAPIEx_X, RecvParser_SModule> {
//       explicit FPAPI_X(BaseAPIEx_X* sender) : FamilyAPI(sender) {}
//   };
//   uint32_t ret = checkReady(record);  // in each operation, before anything is sent
#pragma once

#include <cstdint>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"

template <class Interface, class Sender, class Parser>
class FamilyAPI : public Interface {
public:
    ~FamilyAPI() override {
        delete m_parser;
        m_parser = nullptr;
    }

protected:
    explicit FamilyAPI(Sender* sender) : m_sender(sender), m_parser(COSAPI_New<Parser>()) {}

    // BASEAPI_INVALID without a sender.
    [[nodiscard]] uint32_t checkSender() const {
        return m_sender == nullptr ? uint32_t(COSRet::BASEAPI_INVALID) : uint32_t(COSRet::OK);
    }
    // checkSender, then RECV_PARSER_INVALID without the reply parser, then
    // ARGUMENTBAD when one of the required pointers is null.
    template <class... Required>
    [[nodiscard]] uint32_t checkReady(const Required*... required) const {
        const uint32_t ret = checkSender();
        if (ret != COSRet::OK) return ret;
        if (m_parser == nullptr) return COSRet::RECV_PARSER_INVALID;
        return ((required == nullptr) || ...) ? uint32_t(COSRet::ARGUMENTBAD) : uint32_t(COSRet::OK);
    }

    Sender* m_sender;  // the connection's sender, not owned
    Parser* m_parser;  // owned; null when it could not be allocated
};
