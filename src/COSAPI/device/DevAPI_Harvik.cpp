/*
 * Implements the Harvik devices as pass-through only: the caller's bytes go out as an unframed
 * stream with the WBF key parameter block, and no device information is offered.
 */
#include "COSAPI/device/DevAPI_Harvik.h"

#include "COSAPI/commands/CmdSet_Bytes.h"

DevAPI_Harvik::DevAPI_Harvik(BaseAPIEx_WBFKey* sender) : DevAPI_WithoutInfo(sender) {}

DevAPI_Harvik::~DevAPI_Harvik() = default;

uint32_t DevAPI_Harvik::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    return DevAPI_PassThrough<CmdSet_PureBinStream, ProtocalParam_WBFKey>(checkSender(), m_sender, device, context,
                                                                          args);
}
