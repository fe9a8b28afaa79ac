/*
 * Builds a lock-module package from copied data and a four-byte address; the destructor wipes the
 * data copy.
 */
#include "COSAPI/commands/CmdSet_LockModule.h"

#include <cstring>
#include <new>

#include "COSAPI/COSCommon.h"

CmdSet_LockModule::CmdSet_LockModule() : CmdSet(CmdKind::LockModule) {}

CmdSet_LockModule::~CmdSet_LockModule() {
    wipeData(&m_dataVec);
}

uint32_t CmdSet_LockModule::compose_package(_PackageType type, const unsigned char* address, uint8_t cmd,
                                            const unsigned char* data, uint64_t length) {
    // The address is checked and the data copied before any field changes, so a refused call or a
    // failed copy leaves the old package intact.
    if (address == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t ret = copyData(data, length, &m_dataVec);
    if (ret != COSRet::OK) return ret;
    m_packageType = type;
    memcpy(m_address, address, sizeof(m_address));
    m_cmd = cmd;
    return COSRet::OK;
}
