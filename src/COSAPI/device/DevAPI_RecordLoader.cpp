/*
 * Reads a firmware image as a chain of records, each a seven-byte lead whose last two bytes hold a
 * little-endian data length Lc, followed by Lc data bytes. The update measures every record first
 * and refuses the whole image if one overruns it. A second pass then sends each record as an APDU
 * and stops at the first failure.
 */
#include "COSAPI/device/DevAPI_RecordLoader.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/CmdSet_Bytes.h"
#include "COSAPI/device/DevAPI_PassThrough.h"

template <class Param>
DevAPI_RecordLoader<Param>::DevAPI_RecordLoader(BaseAPIEx_HIDKey* sender) : DevAPI_WithoutInfo(sender) {}

template <class Param>
DevAPI_RecordLoader<Param>::~DevAPI_RecordLoader() = default;

template <class Param>
unsigned long DevAPI_RecordLoader<Param>::recordLength(const unsigned char* image, unsigned long length,
                                                       unsigned long offset) {
    if (image == nullptr || offset >= length) {
        return 0;
    }
    ByteReader r(image + offset, length - offset);
    // Skips CLA, INS, P1, P2 and the unread byte so the reader sits on Lc; e.g. 80 10 00 00 xx 03
    // 00 followed by 3 bytes gives Lc 3 and a record length of 7 + 3 = 10.
    r.skip(kRecordLead - 2);
    const uint64_t lc = r.le16();
    r.skip(lc);
    // A lead or data shorter than announced leaves the reader failed, so 0 can only mean an
    // overrun, never a real record.
    return r.ok() ? kRecordLead + lc : 0;
}

template <class Param>
uint32_t DevAPI_RecordLoader<Param>::updateFPModuleCOS(void* device, void* context, const unsigned char* image,
                                                       unsigned long length, COSAPI_ProgressCallback callback,
                                                       void* userData) {
    uint32_t ret = this->checkImage(this->checkReady(), image, length);
    if (ret != COSRet::OK) {
        return ret;
    }
    // Validation pass: since a valid record is at least seven bytes, done always advances, and an
    // overrun is refused before any byte reaches the device.
    for (unsigned long done = 0; done < length;) {
        const unsigned long record = recordLength(image, length, done);
        if (record == 0) {
            return COSRet::ARGUMENTBAD;
        }
        done += record;
    }
    for (unsigned long done = 0; done < length;) {
        // Reported before each record with the bytes already sent, then once more after the loop
        // as length of length.
        this->reportProgress(callback, userData, done, length);
        const unsigned char* at = image + done;
        const unsigned long record = recordLength(image, length, done);
        CmdSet_UKeyEx_LittleEndian cmd;
        CmdSet_UKeyEx_LittleEndian reply;
        // The fifth lead byte is dropped; record - kRecordLead is the Lc that recordLength read.
        cmd.compose(at[0], at[1], at[2], at[3], at + kRecordLead, record - kRecordLead);
        ret = DevAPI_SendApdu<Param>(this->m_sender, device, context, nullptr, cmd, &reply);
        if (ret != COSRet::OK) {
            return ret;
        }
        done += record;
    }
    this->reportProgress(callback, userData, length, length);
    return COSRet::OK;
}

template <class Param>
uint32_t DevAPI_RecordLoader<Param>::onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args) {
    return DevAPI_PassThrough<CmdSet_BinStream, Param>(this->checkSender(), this->m_sender, device, context, args);
}

// Members are defined only in this file, so each Param the loader is used with needs its explicit
// instantiation here.
template class DevAPI_RecordLoader<ProtocalParam_HIDKey>;
template class DevAPI_RecordLoader<ProtocalParam_RZ418>;
