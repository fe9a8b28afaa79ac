/*
 * Parses device, PIN, application, file and container info replies into their records, and builds
 * the byte bodies for application info and file attributes. Each parser reads through a ByteReader
 * bounded by the reply and stores into the caller's record only after every field was read, so a
 * short reply leaves it unchanged. SKF_ParseDevInfo copies the raw reply bytes into the record as
 * they arrive. SKF_ParseDevInfoHostOrder copies the same bytes, then rereads the integer fields
 * big-endian. The builders append fields in record order, the application info into SecretBytes.
 */
#include "COSAPI/skf/SKFRecords.h"

#include <cstring>

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"
#include "COSAPI/commands/ByteWriter.h"

uint32_t SKF_ParseDevInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_DevInfo* info) {
    if (info == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(data, length);
    // Longer replies are accepted; only the first SKF_DEVINFO_REPLY_LEN bytes are used, and
    // integers keep the device's byte order.
    const unsigned char* raw = r.bytes(SKF_DEVINFO_REPLY_LEN);
    if (!r.ok()) return r.status();
    // Every field as its bytes arrive, integers included.
    memcpy(info, raw, SKF_DEVINFO_REPLY_LEN);
    return COSRet::OK;
}

namespace {

// A reply of exactly need bytes read by fields into a copy, which replaces
// the record only when every field was there.
template <class Record, class Fields>
uint32_t parseExactly(const unsigned char* data, uint64_t length, uint64_t need, Record* record, Fields fields) {
    // Here the length must match exactly, unlike the device and container parsers, which accept
    // longer replies.
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    if (length != need) return COSRet::RECEIVE_DATA_INVALID;
    ByteReader r(data, length);
    // Fields go into a local copy so a failing read leaves the caller's record untouched.
    Record v;
    fields(r, v);
    if (!r.ok()) return r.status();
    *record = v;
    return COSRet::OK;
}

}  // namespace

uint32_t SKF_ParsePinInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_PinInfo* info) {
    return parseExactly(data, length, SKF_PININFO_REPLY_LEN, info, [](ByteReader& r, _COSAPI_SKF_PinInfo& v) {
        v.bPinInfo1 = r.u8();
        v.bPinInfo2 = r.u8();
        v.bPinInfo3 = r.u8();
    });
}

uint32_t SKF_ParseAppOpenInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_AppOpenInfo* info) {
    return parseExactly(data, length, SKF_APPOPENINFO_REPLY_LEN, info, [](ByteReader& r, _COSAPI_SKF_AppOpenInfo& v) {
        v.ulOpenInfo = r.be32();
        v.bOpenInfo1 = r.u8();
        v.bOpenInfo2 = r.u8();
        v.usOpenInfo1 = r.be16();
        v.usOpenInfo2 = r.be16();
    });
}

uint32_t SKF_ParseFileInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_FileInfo* info) {
    return parseExactly(data, length, SKF_FILEINFO_REPLY_LEN, info, [](ByteReader& r, _COSAPI_SKF_FileInfo& v) {
        v.ulFileSize = r.be32();
        v.ulReadRights = r.be32();
        v.ulWriteRights = r.be32();
    });
}

uint32_t SKF_ParseDevInfoHostOrder(const unsigned char* data, uint64_t length, _COSAPI_SKF_DevInfo* info) {
    if (info == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(data, length);
    const unsigned char* raw = r.bytes(SKF_DEVINFO_REPLY_LEN);
    if (!r.ok()) return r.status();
    _COSAPI_SKF_DevInfo v;
    memcpy(&v, raw, SKF_DEVINFO_REPLY_LEN);
    // The second reader starts at ulAlgSymCap's offset within the raw reply bytes, which holds
    // only while the record lays out its fields in reply order.
    ByteReader ints(raw + offsetof(_COSAPI_SKF_DevInfo, ulAlgSymCap),
                    SKF_DEVINFO_REPLY_LEN - offsetof(_COSAPI_SKF_DevInfo, ulAlgSymCap));
    v.ulAlgSymCap = ints.be32();
    v.ulAlgAsymCap = ints.be32();
    v.ulAlgHashCap = ints.be32();
    v.ulDevAuthAlgId = ints.be32();
    v.ulTotalSpace = ints.be32();
    v.ulFreeSpace = ints.be32();
    v.usDevExt1 = ints.be16();
    v.usDevExt2 = ints.be16();
    v.usDevExt3 = ints.be16();
    // Two bytes between usDevExt3 and usDevExt4 are skipped.
    ints.skip(2);
    v.usDevExt4 = ints.be16();
    // The memcpy supplied the non-integer fields; the integers read here replace their raw copies.
    if (!ints.ok()) return ints.status();
    *info = v;
    return COSRet::OK;
}

uint32_t SKF_ParseContainerInfo(const unsigned char* data, uint64_t length, _COSAPI_SKF_ContainerInfo* info) {
    if (info == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(data, length);
    _COSAPI_SKF_ContainerInfo v;
    // Exactly 11 bytes are read and any further bytes are ignored.
    v.bContainerInfo1 = r.u8();
    v.ulContainerInfo1 = r.be32();
    v.ulContainerInfo2 = r.be32();
    v.bContainerInfo2 = r.u8();
    v.bContainerInfo3 = r.u8();
    if (!r.ok()) return r.status();
    *info = v;
    return COSRet::OK;
}

uint32_t SKF_ParseCertificate(const unsigned char* data, uint64_t length, const unsigned char** cert,
                              uint32_t* certLen) {
    ByteReader r(data, length);
    // cert is left pointing into data, with no copy, so it is valid only while data is.
    const uint32_t n = r.be32();
    const unsigned char* bytes = r.bytes(n);
    if (!r.ok()) return r.status();
    *cert = bytes;
    *certLen = n;
    return COSRet::OK;
}

uint32_t SKF_BuildAppInfo(const Struct_cosAPPLICATIONINFO& info, SecretBytes& out) {
    // Fixed-size arrays are written whole, including any bytes after a terminator, so the body
    // length does not depend on the strings.
    SecretByteWriter w(out);
    w.bytes(info.szAppName, sizeof(info.szAppName));
    w.bytes(info.szAdminPin, sizeof(info.szAdminPin));
    w.be32(info.ulAdminPinRetryCount);
    w.bytes(info.szUserPin, sizeof(info.szUserPin));
    w.be32(info.ulUserPinRetryCount);
    w.be32(info.ulCreateFileRights);
    w.u8(info.bAppExtra1);
    w.u8(info.bAppExtra2);
    w.be16(info.usAppExtra3);
    return w.status();
}

// Written into a plain vector, not SecretBytes, unlike the application info.
uint32_t SKF_BuildFileAttr(const _COSAPI_SKF_FileAttr& attr, std::vector<unsigned char>& out) {
    ByteWriter w(out);
    w.bytes(attr.szFileName, sizeof(attr.szFileName));
    w.be32(attr.ulFileSize);
    w.be32(attr.ulReadRights);
    w.be32(attr.ulWriteRights);
    return w.status();
}
