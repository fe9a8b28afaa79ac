/*
 * Constructor, destructor and the two variadic pass-through entries of the serial fingerprint
 * block loader. Both entries read their trailing arguments through readPassThroughArgs and forward
 * them to DevAPI_SerialMOCFPModulePure::passThrough over m_pBaseAPI.
 */
#include "COSAPI/device/DevAPI_SerialFP2Loader.h"

#include "COSAPI/device/DevAPI_SerialMOCFPModulePure.h"

DevAPI_SerialFP2Loader::DevAPI_SerialFP2Loader(BaseAPIEx_SerialFPModule* sender) : DevAPI_SerialBlockLoader(sender) {}

DevAPI_SerialFP2Loader::~DevAPI_SerialFP2Loader() = default;

// The plain entry always uses the FRAMED command set; the variadic arguments are read completely
// before va_end.
uint32_t DevAPI_SerialFP2Loader::sendCommand(void* device, void* context, ...) {
    va_list ap;
    va_start(ap, context);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return DevAPI_SerialMOCFPModulePure::passThrough(m_pBaseAPI, device, context, COSAPI_CMDSET_TYPE_FRAMED, a.command,
                                                     a.length, a.reply, a.replyLength);
}

// The caller's type is cast to _COSAPI_CMDSET_TYPE and passed on as it stands; the choice between
// command sets is made by passThrough.
uint32_t DevAPI_SerialFP2Loader::sendCommandEx(void* device, void* context, unsigned int type, ...) {
    va_list ap;
    va_start(ap, type);
    DevAPI_PassThroughArgs a = readPassThroughArgs(ap);
    va_end(ap);
    return DevAPI_SerialMOCFPModulePure::passThrough(m_pBaseAPI, device, context,
                                                     static_cast<_COSAPI_CMDSET_TYPE>(type), a.command, a.length,
                                                     a.reply, a.replyLength);
}
