// Encrypted-block firmware loader reached over a serial sender: every loader
// command travels as the data of module command EE through the sender's
// plain exchange. Shared by the loaders of the serial fingerprint modules and
// of the serial lock modules; each adds its pass-through.
#pragma once

#include <cstddef>

#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/device/DevAPI.h"
#include "COSAPI/device/DevAPI_BlockLoader.h"
#include "COSAPI/device/DevAPI_LoaderCommand.h"
#include "COSAPI/device/FPLoaderBlocks.h"

template <class SenderType, class Param>
struct SerialLoaderExchange {
    using Sender = SenderType;
    static constexpr uint64_t kStatusWordLength = 2;

    static uint32_t send(Sender* sender, void* device, const _cosDeviceContext* context, const unsigned char* command,
                         size_t length) {
        CmdSet_SModule reply;
        return DevAPI_SendLoaderCommand<Param>(sender, device, context, command, length, &reply);
    }
    // The text is followed by the loader's status word, which is not examined.
    static uint32_t version(Sender* sender, void* device, const _cosDeviceContext* context, _COSAPI_DevInfo* info) {
        CmdSet_SModule reply;
        const uint32_t ret = DevAPI_SendLoaderCommand<Param>(sender, device, context, FPLoaderBlocks::kVersionQuery,
                                                             sizeof(FPLoaderBlocks::kVersionQuery), &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        ByteReader r(reply.m_inData, reply.m_inDataLen);
        if (!r.need(kStatusWordLength)) {
            return COSRet::RECEIVE_DATA_INVALID;
        }
        return DevAPI::setModuleVersion(info, reply.m_inData, reply.m_inDataLen - kStatusWordLength);
    }
};

template <class Sender, class Param>
using DevAPI_SerialBlockLoader = DevAPI_BlockLoader<SerialLoaderExchange<Sender, Param>>;
