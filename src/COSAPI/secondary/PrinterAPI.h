// Printer configuration interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class PrinterAPI {
public:
    PrinterAPI() = default;
    virtual ~PrinterAPI();

    PrinterAPI(const PrinterAPI&) = delete;
    PrinterAPI& operator=(const PrinterAPI&) = delete;
};
