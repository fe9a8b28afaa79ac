/*
 * Serves the single byte-stream kind and passes the bytes through unchanged in both directions.
 * The subclasses in the header reuse this pair.
 */
#include "COSAPI/commands/CmdProtocal_SerialBinStream.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Bytes.h"

using F = CmdProtocal_SerialBinStream;
const F::Kind F::kKinds[] = {
    {CmdKind::BinStream, &F::wrapCmd_BinStream, &F::unwrapCmd_BinStream},
};

CmdProtocal_SerialBinStream::CmdProtocal_SerialBinStream() : CmdProtocalKinds(kKinds) {}

CmdProtocal_SerialBinStream::~CmdProtocal_SerialBinStream() = default;

uint32_t CmdProtocal_SerialBinStream::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                        unsigned char* out, uint64_t* outLen) {
    // The command's bytes go out through the shared stream helper.
    return putBytes(cmd, out, outLen);
}

uint32_t CmdProtocal_SerialBinStream::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                          uint64_t inLen, CmdSet* reply) {
    // A null input is refused; a non-null input is delivered at any length, zero included.
    if (in == nullptr) return COSRet::ARGUMENTBAD;
    return deliverReply(reply, in, inLen);
}
