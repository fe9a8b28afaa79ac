/*
 * Turns disk calls into transport requests. Each public operation checks its sender and arguments.
 * request then prepares a local context, and one of the init_*_sd_context helpers binds a
 * parameter block on the caller's stack and a request code to it before the crypt-store sender
 * hands it over. The block lives in the calling method's frame, so it outlives the send, and
 * getSectorSize reads the size from that block afterwards.
 */
#include "COSAPI/secondary/DiskAPI_CCoreBlockDisk.h"

#include "COSAPI/COSCommon.h"

uint32_t DiskAPI_CCoreBlockDisk::init_getsize_sd_context(_cosDeviceContext* ctx, _device_paramter_getsize_sd* block) {
    if (ctx == nullptr || block == nullptr) return COSRet::ARGUMENTBAD;
    // The size starts at 0, so a successful send that never writes it makes getSectorSize report
    // 0.
    block->ullSize = 0;
    ctx->requestCode = REQUEST_GET_SIZE;
    ctx->requestBlock = block;
    return COSRet::OK;
}

uint32_t DiskAPI_CCoreBlockDisk::init_write_sd_context(_cosDeviceContext* ctx, _device_paramter_write_sd* block,
                                                       uint64_t start, const unsigned char* data, uint64_t length) {
    if (ctx == nullptr || block == nullptr) return COSRet::ARGUMENTBAD;
    *block = {start, data, length};
    ctx->requestCode = REQUEST_WRITE;
    ctx->requestBlock = block;
    return COSRet::OK;
}

uint32_t DiskAPI_CCoreBlockDisk::init_read_sd_context(_cosDeviceContext* ctx, _device_paramter_read_sd* block,
                                                      uint64_t start, unsigned char* buffer, uint64_t length) {
    if (ctx == nullptr || block == nullptr) return COSRet::ARGUMENTBAD;
    *block = {start, buffer, length};
    ctx->requestCode = REQUEST_READ;
    ctx->requestBlock = block;
    return COSRet::OK;
}

uint32_t DiskAPI_CCoreBlockDisk::sectorBytes(const void* buffer, uint64_t count, uint64_t* bytes) const {
    if (buffer == nullptr) return COSRet::ARGUMENTBAD;
    // The overflow is checked by division: with 512-byte sectors, any count up to UINT64_MAX / 512
    // passes, and one more would wrap the product.
    if (count > UINT64_MAX / m_sectorSize) return COSRet::ARGUMENTBAD;
    *bytes = count * m_sectorSize;
    return COSRet::OK;
}

template <class Bind>
uint32_t DiskAPI_CCoreBlockDisk::request(void* hDev, void* ctx, Bind bind) {
    _cosDeviceContext local;
    // Binding happens on local, never on the caller's context, which is only read here as const.
    uint32_t ret = BaseAPIEx::init_cosctx(static_cast<const _cosDeviceContext*>(ctx), &local);
    if (ret != COSRet::OK) return ret;
    ret = bind(&local);
    if (ret != COSRet::OK) return ret;
    ProtocalParam_CCoreCryptStore param;
    // No key block, command or reply is passed; the request travels only in the context's code and
    // block.
    return m_sender->sendCommand(hDev, &local, nullptr, nullptr, &param, nullptr, nullptr);
}

uint32_t DiskAPI_CCoreBlockDisk::readBlockData(void* hDev, void* ctx, uint64_t start, unsigned char* buffer,
                                               uint64_t count) {
    uint32_t ret = checkSender();
    uint64_t bytes = 0;
    // Bytes are computed only when the sender check passed; for example, 8 sectors give a bound
    // read length of 4096 bytes.
    if (ret == COSRet::OK) ret = sectorBytes(buffer, count, &bytes);
    if (ret != COSRet::OK) return ret;
    _device_paramter_read_sd block;
    // The lambda captures block by reference, so the transport is pointed at this frame's block,
    // which stays valid until request returns.
    return request(hDev, ctx,
                   [&](_cosDeviceContext* c) { return init_read_sd_context(c, &block, start, buffer, bytes); });
}

uint32_t DiskAPI_CCoreBlockDisk::writeBlockData(void* hDev, void* ctx, uint64_t start, const unsigned char* data,
                                                uint64_t count) {
    uint32_t ret = checkSender();
    uint64_t bytes = 0;
    if (ret == COSRet::OK) ret = sectorBytes(data, count, &bytes);
    if (ret != COSRet::OK) return ret;
    _device_paramter_write_sd block;
    return request(hDev, ctx,
                   [&](_cosDeviceContext* c) { return init_write_sd_context(c, &block, start, data, bytes); });
}

uint32_t DiskAPI_CCoreBlockDisk::getSectorSize(void* hDev, void* ctx, uint64_t* size) {
    uint32_t ret = checkSender();
    if (ret != COSRet::OK) return ret;
    if (size == nullptr) return COSRet::ARGUMENTBAD;
    _device_paramter_getsize_sd block;
    ret = request(hDev, ctx, [&](_cosDeviceContext* c) { return init_getsize_sd_context(c, &block); });
    // The size is copied out only on success, so *size is left alone on any failure.
    if (ret == COSRet::OK) *size = block.ullSize;
    return ret;
}
