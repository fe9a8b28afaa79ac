/*
 * Specialises the common fingerprint-disk device for the MVRQ model. The constructor gives the
 * base Sector_OwnKey(sender) and kSupported, and sets the pause after vendor mode opens.
 * initdevice runs the handshake and then opens vendor mode. updateFPModuleCOS first splits the
 * whole image into records with imageRecords, then sends each record as one binary-stream command
 * and maps each reply's command and status bytes to a return code. onUpdateCOS, onToLoader and
 * onWriteSN route the facade's calls here, the first two only for one accepted kind or mode.
 */
#include "COSAPI/device/DevAPI_FPDiskMVRQ.h"

#include "COSAPI/COSAPI_Alloc.h"
#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommUtil.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdControlParam.h"
#include "COSAPI/commands/CmdProtocal_Tulm.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/device/FPDiskDefaults.h"

DevAPI_FPDiskMVRQ::DevAPI_FPDiskMVRQ(BaseAPIEx_TulmQX* sender)
    : DevAPI_FPDiskCommon(sender, Sector_OwnKey(sender), kSupported) {
    m_openPauseMs = kOpenPauseMs;
}

DevAPI_FPDiskMVRQ::~DevAPI_FPDiskMVRQ() = default;

uint32_t DevAPI_FPDiskMVRQ::initdevice(void* device, void* context, const unsigned char*, unsigned long) {
    const uint32_t ret = handshake();
    if (ret != COSRet::OK) return ret;
    return openVendorMode(device, context);
}

uint32_t DevAPI_FPDiskMVRQ::fpModuleToLoader(void* device, void* context) {
    uint32_t ret = checkReady();
    if (ret != COSRet::OK) return ret;
    CmdSet_Ostrel reply;
    // Sent under m_commandKey, with the loader guard block as data.
    ret = ostrelCommand(device, context, m_commandKey, kCmdToLoader, FPDiskDefaults::kLoaderGuard,
                        sizeof(FPDiskDefaults::kLoaderGuard), &reply);
    // The pause follows only a successful switch.
    if (ret == COSRet::OK) CommUtil_Sleep(kLoaderPauseMs);
    return ret;
}

uint32_t DevAPI_FPDiskMVRQ::imageRecords(const unsigned char* image, uint64_t length, std::vector<uint64_t>* records) {
    if (image == nullptr || records == nullptr) return COSRet::ARGUMENTBAD;
    // On a failure the list keeps the records counted so far.
    records->clear();
    ByteReader reader(image, length);
    while (reader.remaining() > 0) {
        const unsigned char* header = reader.bytes(kRecordHeaderLen);
        if (header == nullptr) return COSRet::ARGUMENTBAD;
        // High byte first: header bytes 6-7 of 01 20 give a body of 0x120 bytes and a record of
        // 0x128 bytes.
        const uint64_t body = (static_cast<uint64_t>(header[6]) << 8) | header[7];
        if (!reader.need(body)) return COSRet::ARGUMENTBAD;
        reader.skip(body);
        // Checked once the body is known to lie inside the image, so a truncated record reports
        // ARGUMENTBAD first.
        if (kRecordHeaderLen + body > CmdProtocal_Tulm::kMaxStreamLen) return COSRet::DATA_LEN_ERROR;
        // The push_back runs through COSAPI_TryAlloc; any non-OK result ends the scan.
        const uint32_t ret = COSAPI_TryAlloc([&] { records->push_back(kRecordHeaderLen + body); });
        if (ret != COSRet::OK) return ret;
    }
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskMVRQ::sendRecord(void* device, void* context, const unsigned char* record, uint64_t length) {
    CmdSet_BinStream request;
    CmdSet_BinStream reply;
    // The record is sent as raw bytes, and the reply buffer is reset to take the answer.
    uint32_t ret = request.compose(record, length);
    if (ret == COSRet::OK) ret = reply.resetInData();
    if (ret != COSRet::OK) return ret;
    CmdControlParam ctrl;
    ctrl.m_wait = 1;
    ProtocalParam_Tulm param{};
    ret = m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context), m_commandKey, &ctrl, &param,
                                &request, &reply);
    if (ret != COSRet::OK) return ret;
    // The reply's header: command byte at 3, status at 5.
    ByteReader reader(reply.m_inData, reply.m_inDataLen);
    // A reply shorter than 6 bytes fails the reader, and its status is returned.
    reader.skip(3);
    const uint8_t cmd = reader.u8();
    reader.skip(1);
    const uint8_t status = reader.u8();
    if (!reader.ok()) return reader.status();
    return RecvParser_Ostrel::receiveData2COSRet(cmd, status);
}

uint32_t DevAPI_FPDiskMVRQ::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                              unsigned long length, COSAPI_ProgressCallback callback, void* userData) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    // Null or empty images are refused before the readiness check.
    if (image == nullptr || length == 0) return COSRet::BASEAPI_INVALID;
    ret = checkReady();
    if (ret != COSRet::OK) return ret;
    std::vector<uint64_t> records;
    ret = imageRecords(image, length, &records);
    if (ret != COSRet::OK) return ret;
    uint64_t done = 0;
    for (const uint64_t record : records) {
        // Records of 0x108 and 0x110 bytes in a 0x218-byte image report 0, then 0x108, then 0x218
        // at the end. The sum equals length because imageRecords consumed the whole image.
        reportProgress(callback, userData, done, length);
        ret = sendRecord(device, context, image + done, record);
        if (ret != COSRet::OK) return ret;
        done += record;
    }
    reportProgress(callback, userData, length, length);
    return COSRet::OK;
}

uint32_t DevAPI_FPDiskMVRQ::onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind) {
    // Only the fingerprint-module kind is served.
    if (kind != DEVAPI_UPDATECOS_FPMODULE) return COSRet::ARGUMENTBAD;
    return updateFPModuleCOS(device, context, image.image, image.length, image.callback, image.userData);
}

uint32_t DevAPI_FPDiskMVRQ::onToLoader(void* device, void* context, unsigned int mode) {
    // Only loader mode V1 is served.
    if (mode != DEVAPI_TOLOADER_V1) return COSRet::ARGUMENTBAD;
    return fpModuleToLoader(device, context);
}

uint32_t DevAPI_FPDiskMVRQ::onWriteSN(void* device, void* context, const DevAPI_DataArgs& args) {
    return writeSerialBlock(device, context, args.data, args.length);
}
