// Printer configuration interface: each operation takes the device handle and
// the caller's device context (a _cosDeviceContext, or null) first and
// answers a COS return code; the base answers NOT_SUPPORTED. A connection
// holds one object of it or none and deletes it through the virtual
// destructor.
#pragma once

#include <cstdint>

class PrinterAPI {
public:
    PrinterAPI() = default;
    virtual ~PrinterAPI();

    PrinterAPI(const PrinterAPI&) = delete;
    PrinterAPI& operator=(const PrinterAPI&) = delete;

    // A zero-terminated configuration text.
    virtual uint32_t setPrinterConfig(void* device, void* context, const char* config);
    virtual uint32_t getPrinterConfig(void* device, void* context, char* config, uint64_t size);
};
