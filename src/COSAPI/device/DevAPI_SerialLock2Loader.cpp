/*
 * Raw pass-through of the second lock loader. Both variadic entry points unpack their trailing
 * arguments into one argument set and meet in the typed sendCommandEx. That method picks the
 * command-set class that frames the bytes for the lock-module sender.
 */
#include "COSAPI/device/DevAPI_SerialLock2Loader.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_BinStream.h"
#include "COSAPI/commands/CmdSet_LockModuleBin.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

DevAPI_SerialLock2Loader::DevAPI_SerialLock2Loader(BaseAPIEx_SerialLockFPModule* sender)
    : DevAPI_SerialBlockLoader(sender) {}

DevAPI_SerialLock2Loader::~DevAPI_SerialLock2Loader() = default;

uint32_t DevAPI_SerialLock2Loader::sendCommand(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    // Plain sendCommand carries no type of its own, so its bytes always go out as a framed lock
    // packet.
    return sendCommandEx(device, context, COSAPI_CMDSET_TYPE_FRAMED, a.command, a.length, a.reply, a.replyLength);
}

uint32_t DevAPI_SerialLock2Loader::sendCommandEx(void* device, void* context, unsigned int type, ...) {
    va_list ap;
    va_start(ap, type);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    // The caller's unsigned type is cast as it stands; any value other than the two handled below
    // ends at NOT_SUPPORTED.
    return sendCommandEx(device, context, static_cast<_COSAPI_CMDSET_TYPE>(type), a.command, a.length, a.reply,
                         a.replyLength);
}

uint32_t DevAPI_SerialLock2Loader::sendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                                 const unsigned char* command, unsigned long length,
                                                 unsigned char* reply, unsigned long* replyLength) {
    // A missing sender, command or reply-length pointer answers BASEAPI_INVALID before the type is
    // looked at.
    if (m_pBaseAPI == nullptr || command == nullptr || replyLength == nullptr) {
        return COSRet::BASEAPI_INVALID;
    }
    // A fresh protocol parameter is built for every call, so nothing carries over from one
    // pass-through to the next.
    ProtocalParam_SerialLockFPModule param;
    if (type == COSAPI_CMDSET_TYPE_FRAMED) {
        return DevAPI_PassThroughAs<CmdSet_LockModuleBin>(m_pBaseAPI, device, context, &param, command, length, reply,
                                                          replyLength);
    }
    if (type == COSAPI_CMDSET_TYPE_BINSTREAM) {
        return DevAPI_PassThroughAs<CmdSet_BinStream>(m_pBaseAPI, device, context, &param, command, length, reply,
                                                      replyLength);
    }
    return COSRet::NOT_SUPPORTED;
}
