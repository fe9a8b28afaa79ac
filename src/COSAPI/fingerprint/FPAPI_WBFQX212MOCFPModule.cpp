/*
 * Builds the host-bound enrol request: the family's start command and payload, then a 16-byte host
 * serial field. The field comes from running an external program, chosen through an atomic pointer
 * that the test seam can replace.
 */
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/fingerprint/FPAPI_WBFQX212MOCFPModule_internal.h"
#include "COSAPI/fingerprint/HostCommand.h"

namespace {

const char* const kSerialArgv[] = {QV_DMIDECODE_PATH, "-s", "system-serial-number", nullptr};
const HostCommand kSerialCommand = {kSerialArgv, FPAPI_WBFQX212MOCFPModule::kSerialCommandTimeoutMs};

std::atomic<const HostCommand*> g_serialCommand{&kSerialCommand};

}  // namespace

void FPAPI_WBFQX212_SetSerialCommand(const HostCommand* command) {
    // A null command restores the built-in one, so the pointer read later is never null.
    g_serialCommand.store(command != nullptr ? command : &kSerialCommand);
}

void FPAPI_WBFQX212MOCFPModule::readHostSerial(unsigned char field[kSerialFieldLength]) {
    std::memset(field, 0, kSerialFieldLength);
    char line[256] = {0};
    // A failed run leaves the field all zeros, and the field is still sent.
    if (invoke_linux_cmd(*g_serialCommand.load(), line, sizeof(line)) != COSRet::OK) return;
    // The module binds templates to these bytes: kept exactly as printed.
    std::memcpy(field, line, strnlen(line, kSerialFieldLength));
}

uint32_t FPAPI_WBFQX212MOCFPModule::enrollFP(void* hDev, void* ctx, const _COSAPI_EnrollFPMessage* message) {
    uint32_t ret = checkReady(message);
    if (ret != COSRet::OK) return ret;
    uint8_t command = 0;
    std::vector<unsigned char> data;
    ret = composeEnrollStart(message, &command, &data);
    if (ret != COSRet::OK) return ret;
    unsigned char serial[kSerialFieldLength];
    readHostSerial(serial);
    // The serial goes after the composed payload, so it forms the last 16 bytes of the request.
    data.insert(data.end(), serial, serial + sizeof(serial));

    CmdSet_SModule reply;
    ret = exchange(hDev, ctx, ModuleStep::Enroll, command, data.data(), data.size(), &reply);
    if (ret != COSRet::OK) return ret;
    startedEnroll(message->record.index);
    return COSRet::OK;
}
