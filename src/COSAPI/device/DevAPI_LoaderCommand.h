// One loader command carried as the data of module command EE through a
// serial sender's plain exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

// Module command that hands its data to the loader.
constexpr uint8_t DEVAPI_CMD_LOADER = 0xEE;

// Answers the exchange's code, else the reply's status mapped to a code.
template <class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_SendLoaderCommand(Sender* sender, void* device, const _cosDeviceContext* context,
                                                const unsigned char* command, size_t length, CmdSet_SModule* reply) {
    CmdSet_SModule cmd;
    uint32_t ret = cmd.compose(DEVAPI_CMD_LOADER, command, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    ret = reply->resetInData();
    if (ret != COSRet::OK) {
        return ret;
    }
    Param param{};
    ret = sender->sendCommand(device, context, nullptr, nullptr, &param, &cmd, reply);
    if (ret != COSRet::OK) {
        return ret;
    }
    return RecvParser_SModule::receiveData2COSRet(reply->m_status);
}
