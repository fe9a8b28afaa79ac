/*
 * Senders for sector-disk lines: the base stores a default AES-256 ECB key in its key block, then
 * frames sector writes and reads through the framer it owns. sectorOutput marks the block as a
 * write, and sectorInputCore marks it as a read. sectorInput repeats the read while the device
 * answers busy, pausing between tries, until m_busyBoundMs has passed. The concrete senders differ
 * only in their framer and default key.
 */
#include "COSAPI/commands/BaseAPIEx_Tulm.h"

#include <memory>
#include <new>

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/CmdSet.h"
#include "COSAPI/commands/SectorDiskDefaults.h"

const unsigned char BaseAPIEx_Sector::m_thirdPartyWrite[16] = {0x3B, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};
const unsigned char BaseAPIEx_Sector::m_thirdPartyRead[16] = {0x3C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4F, 0x00};

namespace {
ProtocalParam* framerParam(ProtocalParam_Sector* param) {
    return reinterpret_cast<ProtocalParam*>(param);
}

// The key is kKeyLen bytes, used for AES-256 in ECB mode with no IV.
void storeDefaultKey(CmdCryptParam& block, const char* key) {
    // Without memory the block keeps no key, and every encrypted exchange is refused.
    (void)block.setSymmKey(CMDCRYPT_ALG_AES256, CMDCRYPT_MODE_ECB, reinterpret_cast<const unsigned char*>(key),
                           SectorDiskDefaults::kKeyLen, nullptr, 0);
}
}  // namespace

// Takes ownership of framer; the key buffers are allocated before the key is stored in them.
BaseAPIEx_Sector::BaseAPIEx_Sector(CmdProtocal* framer, const char* defaultKey) {
    m_pCmdProtocal.reset(framer);
    (void)m_cmdCryptParam.allocKeyBuffers();
    storeDefaultKey(m_cmdCryptParam, defaultKey);
}

BaseAPIEx_Sector::~BaseAPIEx_Sector() = default;

uint32_t BaseAPIEx_Sector::sectorOutput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                        ProtocalParam_Sector* param, const CmdSet* cmd) {
    if (!m_pCmdProtocal || param == nullptr || cmd == nullptr) return COSRet::ARGUMENTBAD;
    // The direction travels in the parameter block, so a block shared by several transfers carries
    // the direction of its latest one.
    param->m_direction = 1;
    return writeTransfer(hDev, ctx, crypt, framerParam(param), cmd);
}

uint32_t BaseAPIEx_Sector::sectorInputCore(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                           ProtocalParam_Sector* param, uint64_t readLen, CmdSet* reply,
                                           unsigned char* out, uint64_t* outLen) {
    if (!m_pCmdProtocal || param == nullptr || outLen == nullptr) return COSRet::ARGUMENTBAD;
    param->m_direction = 0;
    return readTransfer(hDev, ctx, crypt, framerParam(param), reply, readLen, out, outLen);
}

uint32_t BaseAPIEx_Sector::sectorInput(void* hDev, const _cosDeviceContext* ctx, const CmdCryptParam* crypt,
                                       const CmdControlParam* ctrl, ProtocalParam_Sector* param, uint64_t readLen,
                                       CmdSet* reply) {
    if (!m_pCmdProtocal) return COSRet::ARGUMENTBAD;
    FrameBuffer buf;
    if (!buf.alloc()) return COSRet::HOST_MEMORY;
    auto readOnce = [&]() -> uint32_t {
        uint64_t got = CMDSET_INDATA_SIZE;
        // readTransfer delivers at most readLen bytes.
        buf.used(readLen);
        const uint32_t ret = sectorInputCore(hDev, ctx, crypt, param, readLen, reply, buf.get(), &got);
        if (ret != COSRet::OK) return ret;
        return m_pCmdProtocal->unwrapCmd(crypt, framerParam(param), buf.get(), got, reply);
    };
    // A control block with m_wait 0 asks for one try. A null control block gets the busy loop.
    if (ctrl != nullptr && ctrl->m_wait == 0) return readOnce();

    const uint64_t start = m_clock();
    for (;;) {
        // The elapsed time is checked before each try, so the first read always happens. With a
        // bound of 3000 ms, a try started at 2990 ms still runs, and the next check after it ends
        // the loop.
        if (m_clock() - start > m_busyBoundMs) return COSRet::DEV_TIMEOUT;
        const uint32_t ret = readOnce();
        // Any result other than busy ends the loop, including errors, which are returned as they
        // are.
        if (ret != COSRet::DEV_BUSY_READ_AGAIN) return ret;
        CommUtil_Sleep(kBusyPauseMs);
    }
}

BaseAPIEx_ReriVuda::BaseAPIEx_ReriVuda()
    : BaseAPIEx_SectorOf(COSAPI_New<CmdProtocal_ReriVuda>(), SectorDiskDefaults::kKeyA) {}

BaseAPIEx_ReriVuda::~BaseAPIEx_ReriVuda() = default;

BaseAPIEx_Tulm::BaseAPIEx_Tulm() : BaseAPIEx_SectorOf(COSAPI_New<CmdProtocal_Tulm>(), SectorDiskDefaults::kKeyB) {}

BaseAPIEx_Tulm::~BaseAPIEx_Tulm() = default;

BaseAPIEx_TulmQX::BaseAPIEx_TulmQX() {
    // Gives the key block kKeyA as its symmetric key once the base part is built.
    storeDefaultKey(m_cmdCryptParam, SectorDiskDefaults::kKeyA);
}

BaseAPIEx_TulmQX::~BaseAPIEx_TulmQX() = default;
