#include "COSAPI/commands/BaseAPIEx_Serial4201.h"

#include "COSAPI/commands/CmdProtocal_Serial4201.h"

BaseAPIEx_Serial4201::BaseAPIEx_Serial4201() {
    m_pCmdProtocal.reset(new CmdProtocal_Serial4201());
}

BaseAPIEx_Serial4201::~BaseAPIEx_Serial4201() = default;

uint32_t BaseAPIEx_Serial4201::readReply(void* hDev, _deviceContext* dc, const CmdSet&, unsigned char* buf,
                                         uint64_t* length) {
    // The framer's header, then the length it announces (at most 65,535).
    return readRestOfFrame(hDev, dc, buf, 0, length);
}
