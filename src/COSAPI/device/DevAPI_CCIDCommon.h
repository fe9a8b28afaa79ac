// Device management of the devices behind a CCID card reader: no device
// information (mask 0, NOT_SUPPORTED), initdevice hands the name to the
// sender's lock (which answers 0), and the raw pass-through sends the
// caller's bytes as a stream; the sender's T=0 follow-up gives the caller the
// card's whole answer, status word included.
#pragma once

#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/commands/ProtocalParam_CCIDKey.h"
#include "COSAPI/device/DevAPI_StreamFamily.h"

class DevAPI_CCIDCommon : public DevAPI_StreamFamily<BaseAPIEx_CCIDKey, ProtocalParam_CCIDKey> {
public:
    explicit DevAPI_CCIDCommon(BaseAPIEx_CCIDKey* sender) : DevAPI_StreamFamily(sender) {}
};
