/*
 * Connects to the secure disk by taking the sender's named communication lock and then
 * authenticating the host with key 1. Routes the base's serial-number write and extended
 * pass-through hooks into this class's own methods.
 */
#include "COSAPI/device/DevAPI_ReriVuda.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_UKeyBin.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

DevAPI_ReriVuda::DevAPI_ReriVuda(BaseAPIEx_ReriVuda* sender)
    : DevAPI_HostAuthDisk(sender, Sector_OwnKey(sender), COSAPI_DEVINFO_SERIALNUMBER) {}

DevAPI_ReriVuda::~DevAPI_ReriVuda() = default;

uint32_t DevAPI_ReriVuda::initdevice(void* device, void* context, const unsigned char* name, unsigned long length) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // The name bytes are reinterpreted as chars for the lock; a lock failure ends the connection
    // before any authentication is tried.
    ret = m_sender->initCommunicateMutex(reinterpret_cast<const char*>(name), length);
    if (ret != COSRet::OK) return ret;
    return externalAuth(device, context, kConnectKeyIndex);
}

uint32_t DevAPI_ReriVuda::sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                        const unsigned char* data, unsigned long length, unsigned char* reply,
                                        unsigned long* replyLength) {
    const uint32_t ret = DevAPI_PassThroughReady(checkSender(), data, replyLength);
    if (ret != COSRet::OK) return ret;
    if (type != COSAPI_CMDSET_TYPE_UKEYBIN) return COSRet::NOT_SUPPORTED;
    // A zeroed parameter block is built per call; the pass-through runs without crypt and offers
    // the whole reply buffer as its capacity.
    ProtocalParam_ReriVuda param{};
    return DevAPI_PassThroughAs<CmdSet_UKeyBin>(m_sender, device, context, &param, data, length, reply, replyLength);
}

uint32_t DevAPI_ReriVuda::onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) {
    // The serial number is written as one block by the host-auth disk's own writer.
    return writeSerialBlock(device, context, args.data, args.length);
}

uint32_t DevAPI_ReriVuda::onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                          const DevAPI_PassThroughArgs& args) {
    // Unpacks the hook's argument block into the public overload, so both entry points share the
    // same checks and type rule.
    return sendCommandEx(device, context, type, args.command, args.length, args.reply, args.replyLength);
}
