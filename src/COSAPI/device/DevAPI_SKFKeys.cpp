/*
 * Implements the smart-key family once per row type; each method reads the row's compile-time
 * choices to pick the APDU kind, the crypt parameter and whether a feature answers at all. Every
 * exchange builds a fresh zeroed parameter block, lets the row's fill complete it and sends
 * through the sender. getDeviceInfo parses the 80 04 record fully before writing any field, and
 * reads the module version afterwards with a separate module command.
 */
#include "COSAPI/device/DevAPI_SKFKeys.h"

#include <cstring>

#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_SModule.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/device/DevAPI_KeyFamily.h"
#include "COSAPI/device/DevAPI_PassThrough.h"
#include "COSAPI/device/SKFKeyDefaults.h"

namespace {
constexpr uint8_t kClass = 0x80;
constexpr uint8_t kInsDevInfo = 0x04;
constexpr uint8_t kInsClearCOS = 0xED;
constexpr uint8_t kInsToLoader = 0xFE;
constexpr uint8_t kCmdModuleVersion = 0xA9;
}  // namespace

template <class Row>
DevAPI_SKFFamily<Row>::DevAPI_SKFFamily(Sender* sender) : DevAPI_Device<Sender, RecvParser_SKF>(sender) {}

template <class Row>
DevAPI_SKFFamily<Row>::~DevAPI_SKFFamily() = default;

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::getSupportedDevInfo(unsigned int* mask) {
    if (mask == nullptr) {
        return COSRet::ARGUMENTBAD;
    }
    *mask = Row::kDevInfo ? kDevInfoMask : 0;
    return COSRet::OK;
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::exchange(void* device, void* context, const CmdCryptParam* crypt,
                                         const CmdSet_Apdu& cmd, CmdSet_Apdu* reply) {
    // A fresh block per call keeps no state between exchanges; a failing fill aborts before
    // anything is sent.
    Param param{};
    const uint32_t ret = Row::fill(param);
    if (ret != COSRet::OK) {
        return ret;
    }
    return DevAPI_SendApduWith(this->m_sender, device, context, crypt, &param, cmd, reply);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) {
    // Tested before the argument checks, so such a row answers NOT_SUPPORTED even when info is
    // null.
    if (!Row::kDevInfo) {
        return COSRet::NOT_SUPPORTED;
    }
    uint32_t ret = this->checkReady(info);
    if (ret == COSRet::OK) {
        ret = this->checkDevInfoFlags(flags);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    typename Row::Command cmd;
    typename Row::Command reply;
    ret = cmd.compose(kClass, kInsDevInfo, 0x00, 0x00, 0);
    if (ret == COSRet::OK) {
        ret = exchange(device, context, Row::infoCrypt(*this->m_sender), cmd, &reply);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    // The serial is read at offset 164, and the version at 198 and 199; with a 32-byte serial the
    // second skip is 198 - 164 - 32 = 2 bytes.
    ByteReader record(reply.m_inData, reply.m_inDataLen);
    record.skip(kSerialAt);
    const unsigned char* serial = record.bytes(COSAPI_DEVINFO_SERIALNUMBER_LEN);
    record.skip(kVersionAt - kSerialAt - COSAPI_DEVINFO_SERIALNUMBER_LEN);
    const unsigned char* version = record.bytes(2);
    // One check covers every read above: a record too short for any of them returns here with info
    // untouched, and serial and version are dereferenced only after this.
    if (!record.ok()) {
        return record.status();
    }
    if ((flags & COSAPI_DEVINFO_COSVERSION) != 0) {
        // The two version bytes become the lowest-addressed bytes of ulCOSVersion and the rest are
        // zeroed; e.g. 01 02 reads as 0x0201 on a little-endian host.
        const unsigned char bytes[sizeof(info->ulCOSVersion)] = {version[0], version[1], 0x00, 0x00};
        memcpy(&info->ulCOSVersion, bytes, sizeof(bytes));
    }
    if ((flags & COSAPI_DEVINFO_SERIALNUMBER) != 0) {
        memcpy(info->pbSerialNumber, serial, COSAPI_DEVINFO_SERIALNUMBER_LEN);
    }
    if ((flags & COSAPI_DEVINFO_FPCAPACITY) != 0) {
        info->ulMaxFPCount = kMaxFPCount;
    }
    if ((flags & COSAPI_DEVINFO_FPSTARTINDEX) != 0) {
        info->ulFPStartIndex = kFPStartIndex;
    }
    // Either enrollment flag fills both fields.
    if ((flags & (COSAPI_DEVINFO_ENROLLTIMES | COSAPI_DEVINFO_ENROLLPHASETIMES)) != 0) {
        info->ulEnrollTimes = kEnrollTimes;
        info->ulEnrollPhaseTimes = kEnrollPhaseTimes;
    }
    // The record's fields are already written when this runs, so an A9 failure returns an error
    // with info partly filled.
    if ((flags & COSAPI_DEVINFO_MODULEVERSION) != 0) {
        return readModuleVersion(device, context, info);
    }
    return COSRet::OK;
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::readModuleVersion(void* device, void* context, _COSAPI_DevInfo* info) {
    CmdSet_SModule cmd;
    CmdSet_SModule reply;
    // A9 carries no data; the reply's data is reset so the module reply starts from an empty
    // buffer.
    uint32_t ret = cmd.compose(kCmdModuleVersion, nullptr, 0);
    if (ret == COSRet::OK) {
        ret = reply.resetInData();
    }
    Param param{};
    if (ret == COSRet::OK) {
        ret = Row::fill(param);
    }
    if (ret == COSRet::OK) {
        // Sent directly with the module command kind rather than the row's APDU kind, under the
        // row's versionCrypt, which by default is the sender's current crypt parameter.
        ret = this->m_sender->sendCommand(device, static_cast<const _cosDeviceContext*>(context),
                                          Row::versionCrypt(*this->m_sender), nullptr, &param,
                                          static_cast<const CmdSet*>(&cmd), static_cast<CmdSet*>(&reply));
    }
    if (ret == COSRet::OK) {
        // The status is mapped with RecvParser_SModule's rule rather than the family's
        // RecvParser_SKF.
        ret = RecvParser_SModule::receiveData2COSRet(reply.m_status);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    return DevAPI::setModuleVersion(info, reply.m_inData, reply.m_inDataLen);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::clearKey(void* device, void* context) {
    // AfterParser rows also require the parser to be ready; AfterSender rows only the sender. None
    // rows never reach here, because onClearCOS diverts them.
    uint32_t ret = Row::kClear == SKFDevClear::AfterParser ? this->checkReady() : this->checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    typename Row::Command cmd;
    typename Row::Command reply;
    ret =
        cmd.compose(kClass, kInsClearCOS, 0x00, 0x00, SKFKeyDefaults::kClearGuard, sizeof(SKFKeyDefaults::kClearGuard));
    if (ret != COSRet::OK) {
        return ret;
    }
    // The erase always goes without crypt, whatever the row's other crypt choices.
    return exchange(device, context, nullptr, cmd, &reply);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::onClearCOS(void* device, void* context) {
    // A row that may not erase keeps the base class's answer.
    if (Row::kClear == SKFDevClear::None) {
        return DevAPI::onClearCOS(device, context);
    }
    return clearKey(device, context);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::fpModuleToLoader(void* device, void* context) {
    uint32_t ret = this->checkSender();
    if (ret != COSRet::OK) {
        return ret;
    }
    typename Row::Command cmd;
    ret = cmd.compose(kClass, kInsToLoader, 0x00, 0x00, SKFKeyDefaults::kToLoaderGuard,
                      sizeof(SKFKeyDefaults::kToLoaderGuard));
    // There is no reply object: sendOutput only writes, so the returned code reflects the write
    // and not any answer from the key.
    Param param{};
    if (ret == COSRet::OK) {
        ret = Row::fill(param);
    }
    if (ret != COSRet::OK) {
        return ret;
    }
    return this->m_sender->sendOutput(device, static_cast<const _cosDeviceContext*>(context), nullptr, nullptr, &param,
                                      &cmd);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::onToLoader(void* device, void* context, unsigned int mode) {
    if (!Row::kToLoader) {
        return DevAPI::onToLoader(device, context, mode);
    }
    // Mode and sender state are checked together before anything is written.
    const uint32_t ret = DevAPI::checkToLoaderV1(this->checkSender(), mode);
    if (ret != COSRet::OK) {
        return ret;
    }
    return fpModuleToLoader(device, context);
}

template <class Row>
uint32_t DevAPI_SKFFamily<Row>::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& a) {
    uint32_t ret = DevAPI_PassThroughReady(this->checkSender(), a.command, a.replyLength);
    if (ret != COSRet::OK) {
        return ret;
    }
    Param param{};
    ret = Row::fill(param);
    if (ret != COSRet::OK) {
        return ret;
    }
    // The caller's bytes go as the row's PassKind, with the whole reply buffer offered and the
    // row's passCrypt, which by default is none.
    return DevAPI_PassThroughAs<typename Row::PassKind>(this->m_sender, device, context, &param, a.command, a.length,
                                                        a.reply, a.replyLength, CMDSET_INDATA_SIZE,
                                                        Row::passCrypt(*this->m_sender));
}

// Members are defined only in this file, so every row the family is used with must have its
// explicit instantiation here or it will not link.
template class DevAPI_SKFFamily<SKFDevKeyRow>;
template class DevAPI_SKFFamily<SKFDevSPIKeyRow>;
template class DevAPI_SKFFamily<SKFDevSerialRow>;
template class DevAPI_SKFFamily<SKFDevUKeyRow>;
template class DevAPI_SKFFamily<SKFDevUartUKeyRow>;
template class DevAPI_SKFFamily<SKFDevCommMassExRow>;
template class DevAPI_SKFFamily<SKFDev4202DravelRow>;
template class DevAPI_SKFFamily<SKFDevDiskQX206Row>;
