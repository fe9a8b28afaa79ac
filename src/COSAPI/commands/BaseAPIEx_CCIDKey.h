// Sender of the keys and loaders behind a CCID card reader: the command and
// the card's answer travel in one transfer (no direction is set), followed by
// the T=0 resend or GET RESPONSE rounds (CCIDT0Reply.h), then the framer's
// unwrap of the whole reply. The reader and card are reset through the
// device I/O layer's reset. No lock of its own.
#pragma once

#include <cstdint>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/commands/CmdCryptParam.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"

class CmdSet;
struct CmdControlParam;

class BaseAPIEx_CCIDKey : public BaseAPIEx {
public:
    BaseAPIEx_CCIDKey();
    ~BaseAPIEx_CCIDKey() override;

    // One exchange with the T=0 follow-up; the card's status word stays in
    // the reply. The control block is not read.
    [[nodiscard]] uint32_t sendCommand(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_CCIDKey* param, const CmdSet* cmd,
                                       CmdSet* reply);
    // This sender offers only the whole exchange: NOT_SUPPORTED.
    [[nodiscard]] uint32_t sendOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                      const CmdControlParam* ctrl, ProtocalParam_CCIDKey* param, const CmdSet* cmd);
    [[nodiscard]] uint32_t sendInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                     const CmdControlParam* ctrl, ProtocalParam_CCIDKey* param, CmdSet* reply);

    // Resets the reader and card; the answer to reset goes to answer, its
    // length to *answerLength (capacity on entry). A buffer without a length,
    // or a nonzero capacity without a buffer, is ARGUMENTBAD.
    [[nodiscard]] uint32_t resetReader(void* hDev, const _cosDeviceContext* ctx, unsigned char* answer,
                                       uint64_t* answerLength);

    // Block in force for the API objects' commands; nothing in this family sets it.
    CmdCryptParam* m_pCurCryptParam = nullptr;
    // The connection's key block: key and IV buffers of 128 bytes. The framer never encrypts.
    CmdCryptParam m_cmdCryptParam;
};
