/*
 * Three framers live here. The Bluetooth module and CCore TF card framers each fill a static
 * kKinds table that pairs a command kind with a wrap and an unwrap function, and their
 * constructors hand that table to CmdProtocalKinds. Their functions only forward to shared helpers
 * (putBytes and takeBytes, ModuleFrame, the serialized-APDU and status-word helpers), so the byte
 * layouts are decided there and not here. The crypt store framer has no table and answers every
 * call with a fixed code. No function here writes to a member, so calls need no particular order.
 */
#include "COSAPI/commands/CmdProtocal_Bluetooth.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ModuleFrame.h"

// ---- Bluetooth modules ----

using B = CmdProtocal_Bluetooth;
// SModuleBin sends the command's raw data through ModuleFrame::sealPrepared, while SModule hands
// the whole command and the crypt block to ModuleFrame::wrapCommand.
const B::Kind B::kKinds[] = {
    {CmdKind::BinStream, &B::wrapCmd_BinStream, &B::unwrapCmd_BinStream},
    {CmdKind::SModuleBin, &B::wrapCmd_SModuleBin, &B::unwrapCmd_SModuleBin},
    {CmdKind::SModule, &B::wrapCmd_SModule, &B::unwrapCmd_SModule},
};

CmdProtocal_Bluetooth::CmdProtocal_Bluetooth() : CmdProtocalKinds(kKinds) {}

CmdProtocal_Bluetooth::~CmdProtocal_Bluetooth() = default;

uint32_t CmdProtocal_Bluetooth::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                  unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

uint32_t CmdProtocal_Bluetooth::wrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                                   unsigned char* out, uint64_t* outLen) {
    // The cast relies on the kind: only the SModuleBin row reaches this function, and cmd must be
    // a CmdSet_Bytes for m_data and m_dataLen to mean anything.
    const CmdSet_Bytes* c = static_cast<const CmdSet_Bytes*>(cmd);
    return ModuleFrame::sealPrepared(c->m_data, c->m_dataLen, out, outLen);
}

uint32_t CmdProtocal_Bluetooth::wrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const CmdSet* cmd,
                                                unsigned char* out, uint64_t* outLen) {
    // This is the only Bluetooth wrap that passes the crypt block on; the byte-stream and
    // pre-built-frame kinds ignore it.
    return ModuleFrame::wrapCommand(crypt, cmd, out, outLen);
}

uint32_t CmdProtocal_Bluetooth::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                    uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}

uint32_t CmdProtocal_Bluetooth::unwrapCmd_SModuleBin(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                     uint64_t inLen, CmdSet* reply) {
    return ModuleFrame::takePrepared(in, inLen, reply);
}

// The module's reply is a module frame with its CRC at the end.
uint32_t CmdProtocal_Bluetooth::unwrapCmd_SModule(const CmdCryptParam* crypt, ProtocalParam*, const unsigned char* in,
                                                  uint64_t inLen, CmdSet* reply) {
    // The crypt block is passed just as it is to wrapCommand. Unlike the Fenor module framer, no
    // CRC placement argument is given here.
    return ModuleFrame::openReply(crypt, in, inLen, reply);
}

// ---- CCore TF card ----

using C = CmdProtocal_CCore;
// The TF card frames only these two kinds. UKey has no row here, unlike in the CCID and HID
// framers.
const C::Kind C::kKinds[] = {
    {CmdKind::BinStream, &C::wrapCmd_BinStream, &C::unwrapCmd_BinStream},
    {CmdKind::UKeyEx, &C::wrapCmd_UKeyEx, &C::unwrapCmd_UKeyEx},
};

CmdProtocal_CCore::CmdProtocal_CCore() : CmdProtocalKinds(kKinds) {}

CmdProtocal_CCore::~CmdProtocal_CCore() = default;

uint32_t CmdProtocal_CCore::wrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd,
                                              unsigned char* out, uint64_t* outLen) {
    return putBytes(cmd, out, outLen);
}

uint32_t CmdProtocal_CCore::wrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char* out,
                                           uint64_t* outLen) {
    // The APDU goes out exactly as it serializes, with no header or length prefix added by this
    // framer.
    return putSerializedApdu(cmd, out, outLen);
}

uint32_t CmdProtocal_CCore::unwrapCmd_BinStream(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                                uint64_t inLen, CmdSet* reply) {
    return takeBytes(in, inLen, reply);
}

uint32_t CmdProtocal_CCore::unwrapCmd_UKeyEx(const CmdCryptParam*, ProtocalParam*, const unsigned char* in,
                                             uint64_t inLen, CmdSet* reply) {
    // reply must be a CmdSet_Apdu so that its m_sw field can take the status word cut from the
    // answer.
    return deliverStatusWordReply(in, inLen, &static_cast<CmdSet_Apdu*>(reply)->m_sw, reply);
}

// ---- CCore crypt store ----

uint32_t CmdProtocal_CCoreCryptStore::wrapCmd(const CmdCryptParam*, ProtocalParam*, const CmdSet* cmd, unsigned char*,
                                              uint64_t*) {
    // Only a null command is a bad argument. Any other command gets CMDSET_UNSUPPORT whatever its
    // kind, and out and outLen are left untouched.
    return cmd == nullptr ? uint32_t(COSRet::ARGUMENTBAD) : uint32_t(COSRet::CMDSET_UNSUPPORT);
}

uint32_t CmdProtocal_CCoreCryptStore::unwrapCmd(const CmdCryptParam*, ProtocalParam*, const unsigned char*, uint64_t,
                                                CmdSet* reply) {
    // Replies follow the same rule: a null reply is ARGUMENTBAD, and any other reply gets
    // CMDSET_UNSUPPORT with the input ignored.
    return reply == nullptr ? uint32_t(COSRet::ARGUMENTBAD) : uint32_t(COSRet::CMDSET_UNSUPPORT);
}
