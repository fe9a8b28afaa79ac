// Lock-module package: package type, module address, command byte (a reply's
// confirmation code) and a copy of the data.
#pragma once

#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"
#include "COSAPI/commands/CmdSet.h"

class CmdSet_LockModule : public CmdSet {
public:
    enum _PackageType : uint32_t {
        PACKAGE_COMMAND = 1,
        PACKAGE_DATA = 2,
        PACKAGE_END_OF_DATA = 3,
        PACKAGE_ACK = 4,
    };

    CmdSet_LockModule();
    ~CmdSet_LockModule() override;

    // address: 4 bytes, copied. The data is copied (emptied when absent).
    uint32_t compose_package(_PackageType type, const unsigned char* address, uint8_t cmd, const unsigned char* data,
                             uint64_t length);

    _PackageType m_packageType = PACKAGE_COMMAND;
    unsigned char m_address[4] = {0, 0, 0, 0};
    uint8_t m_cmd = 0;
    SecretBytes m_dataVec;
};
