// One module command, or one loader command carried as the data of module
// command EE, through a serial sender's plain exchange.
#pragma once

#include <cstddef>
#include <cstdint>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/DeviceIo.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"

// Module command that hands its data to the loader.
constexpr uint8_t DEVAPI_CMD_LOADER = 0xEE;

// One module command (code and data, both or neither) through the sender's
// plain exchange; answers the exchange's code, else the reply's status mapped
// to a code. The reply is prepared to receive its data.
template <class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_SendModuleCommand(Sender* sender, void* device, const _cosDeviceContext* context,
                                                uint8_t code, const unsigned char* data, size_t length,
                                                CmdSet_SModule* reply) {
    CmdSet_SModule cmd;
    uint32_t ret = cmd.compose(code, data, length);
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

// A loader command: the data of module command EE.
template <class Param, class Sender>
[[nodiscard]] uint32_t DevAPI_SendLoaderCommand(Sender* sender, void* device, const _cosDeviceContext* context,
                                                const unsigned char* command, size_t length, CmdSet_SModule* reply) {
    return DevAPI_SendModuleCommand<Param>(sender, device, context, DEVAPI_CMD_LOADER, command, length, reply);
}
