// Configuration of the Bluetooth printer: the text goes as module command
// 0x50 through the Bluetooth sender; the module's status byte is the answer.
#pragma once

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Bluetooth.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/secondary/PrinterAPI.h"

class PrinterAPI_BluetoothPrinter : public FamilyAPI<PrinterAPI, BaseAPIEx_Bluetooth, RecvParser_SModule> {
public:
    explicit PrinterAPI_BluetoothPrinter(BaseAPIEx_Bluetooth* sender) : FamilyAPI(sender) {}

    static constexpr uint8_t kSetConfig = 0x50;

    uint32_t setPrinterConfig(void* device, void* context, const char* config) override;
};
