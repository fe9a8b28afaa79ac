/*
 * Supplies the two exchanges the block loader needs for the HID lock modules, both sent through
 * the sender with a fresh lock parameter block and no crypt block. send wraps raw bytes as a
 * stream and reads the status word from the reply's tail. version sends an extended little-endian
 * APDU and, once its status word maps to OK, fills the module version from the reply data.
 */
#include "COSAPI/device/DevAPI_HIDLockCommonLoader.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Apdu.h"
#include "COSAPI/commands/RecvParser_SKF.h"

namespace {
constexpr uint64_t kStatusWordLength = 2;
constexpr uint8_t kClass = 0xE0;
constexpr uint8_t kInsVersion = 0x04;
}  // namespace

uint32_t HIDLoaderExchange::send(Sender* sender, void* device, const _cosDeviceContext* context,
                                 const unsigned char* command, size_t length) {
    CmdSet_BinStream cmd;
    CmdSet_BinStream reply;
    uint32_t ret = cmd.compose(command, length);
    if (ret == COSRet::OK) ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_RZ418 param;
    ret = sender->sendCommand(device, context, nullptr, nullptr, &param, &cmd, &reply);
    if (ret != COSRet::OK) return ret;
    ByteReader r(reply.m_inData, reply.m_inDataLen);
    // A reply under 2 bytes has no status word and is refused.
    if (!r.need(kStatusWordLength)) return COSRet::RECEIVE_DATA_INVALID;
    // Skipping all but the last two bytes makes be16 read the status word high byte first; a reply
    // ending 90 00 gives 0x9000.
    r.skip(reply.m_inDataLen - kStatusWordLength);
    return RecvParser_SKF::receiveData2COSRet(r.be16());
}

uint32_t HIDLoaderExchange::version(Sender* sender, void* device, const _cosDeviceContext* context,
                                    _COSAPI_DevInfo* info) {
    CmdSet_UKeyEx_LittleEndian cmd;
    CmdSet_UKeyEx_LittleEndian reply;
    uint32_t ret = cmd.compose(kClass, kInsVersion, 0x00, 0x00, 0);
    if (ret == COSRet::OK) ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    ProtocalParam_RZ418 param;
    ret = sender->sendCommand(device, context, nullptr, nullptr, &param, &cmd, &reply);
    if (ret != COSRet::OK) return ret;
    // The APDU reply keeps its status word apart from its data, so m_sw is mapped directly and the
    // data goes whole to the module version.
    ret = RecvParser_SKF::receiveData2COSRet(reply.m_sw);
    if (ret != COSRet::OK) return ret;
    return DevAPI::setModuleVersion(info, reply.m_inData, reply.m_inDataLen);
}
