/*
 * Sends the printer configuration text to the module as one command and turns the module's status
 * byte into a COS return code.
 */
#include "COSAPI/secondary/PrinterAPI_BluetoothPrinter.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdSet_SModule.h"

uint32_t PrinterAPI_BluetoothPrinter::setPrinterConfig(void* device, void* context, const char* config) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // Checked after the sender, so a missing sender is reported before a null text.
    if (config == nullptr) return COSRet::ARGUMENTBAD;
    CmdSet_SModule cmd;
    // strlen stops at the terminating zero, so the zero is not sent and an empty text composes a
    // command with no data.
    ret = cmd.compose(kSetConfig, reinterpret_cast<const unsigned char*>(config), strlen(config));
    if (ret != COSRet::OK) return ret;
    CmdSet_SModule reply;
    ProtocalParam_Bluetooth param;
    ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), m_sender->m_pCurCryptParam,
                                nullptr, &param, &cmd, &reply);
    if (ret != COSRet::OK) return ret;
    // Transport failures return above; only a completed exchange reaches this status mapping.
    return RecvParser_SModule::receiveData2COSRet(reply.m_status);
}
