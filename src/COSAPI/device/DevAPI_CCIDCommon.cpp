/*
 * Raw pass-through for CCID-reader devices: the unpacked command goes to DevAPI_PassThrough as a
 * binary stream under CCID protocol parameters.
 */
#include "COSAPI/device/DevAPI_CCIDCommon.h"

#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

DevAPI_CCIDCommon::DevAPI_CCIDCommon(BaseAPIEx_CCIDKey* sender) : DevAPI_WithoutInfo(sender) {}

DevAPI_CCIDCommon::~DevAPI_CCIDCommon() = default;

uint32_t DevAPI_CCIDCommon::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    // The sender check's code is passed in rather than returned, so DevAPI_PassThrough decides
    // what to do when the sender is missing.
    return DevAPI_PassThrough<CmdSet_BinStream, ProtocalParam_CCIDKey>(checkSender(), m_sender, device, context, args);
}
