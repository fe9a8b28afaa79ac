// Byte stream sent without any framing; the reply is copied as received.
#pragma once

#include "COSAPI/commands/CmdSet_Bytes.h"

class CmdSet_PureBinStream : public CmdSet_Bytes {
public:
    CmdSet_PureBinStream();
    ~CmdSet_PureBinStream() override;
};
