/*
 * Supplies the two header hooks the serial reader needs for 4201 boot-ROM replies; wrapping and
 * unwrapping come from the stream base.
 */
#include "COSAPI/commands/CmdProtocal_Serial4201.h"

#include "COSAPI/COSCommon.h"
#include "COSAPI/commands/ByteReader.h"

uint32_t CmdProtocal_Serial4201::getHeaderLen(uint64_t* length) {
    if (length == nullptr) return COSRet::ARGUMENTBAD;
    *length = kHeaderLen;
    return COSRet::OK;
}

uint32_t CmdProtocal_Serial4201::getLenAfterHeader(const unsigned char* header, uint64_t headerLen, uint64_t* rest) {
    if (header == nullptr || rest == nullptr) return COSRet::ARGUMENTBAD;
    ByteReader r(header, headerLen);
    r.skip(2);  // the boot ROM's own bytes
    // Example: header 00 00 01 02 leaves 258 bytes to read.
    const uint16_t length = r.be16();
    if (!r.ok()) return r.status();
    *rest = length;
    return COSRet::OK;
}
