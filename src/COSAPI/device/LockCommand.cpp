/*
 * Prepares the request and the context copy that LockCommand_Send exchanges. The caller's context
 * is copied, its time-out is replaced only when timeoutMs is nonzero, and the package is addressed
 * to FF FF FF FF.
 */
#include "COSAPI/device/LockCommand.h"

#include "COSAPI/commands/BaseAPIEx.h"

namespace {
const unsigned char kAddress[4] = {0xFF, 0xFF, 0xFF, 0xFF};
}  // namespace

uint32_t LockCommand_Prepare(void* context, uint64_t timeoutMs, uint8_t cmd, const unsigned char* data, uint64_t length,
                             _cosDeviceContext* local, CmdSet_LockModule* request) {
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(context), local);
    if (ret != COSRet::OK) {
        return ret;
    }
    if (timeoutMs != 0) {
        local->timeoutFlag = 1;
        local->timeoutMs = timeoutMs;
    }
    return request->compose_package(CmdSet_LockModule::PACKAGE_COMMAND, kAddress, cmd, data, length);
}
