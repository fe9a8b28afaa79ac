// Device management interface: what a device is, its firmware and loader,
// communication keys, serial speed, LED and raw commands.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "COSAPI/device/DevInfo.h"

// Further arguments of the variable-argument operations. Callers pass them in
// exactly these types (pointers and unsigned long as full words, the kind of
// updateCOS and the mode of toLoader as unsigned int).
//   clearCOS:      none
//   downloadCOS:   const unsigned char* image, unsigned long length,
//                  COSAPI_ProgressCallback callback, void* userData
//   updateCOS:     the four of downloadCOS, then unsigned int kind
//   toLoader:      unsigned long, unsigned long (unread), unsigned int mode
//   externalAuth:  unsigned long keyIndex
//   writeISO:      unsigned long offset, const unsigned char* data, unsigned long length
//   readISO:       unsigned long offset, unsigned char* buffer, unsigned long* length
//   writeSN:       const unsigned char* data, unsigned long length
//   sendCommand:   const unsigned char* command, unsigned long length,
//                  unsigned char* reply, unsigned long* replyLength
//   sendCommandEx: after the type, the four of sendCommand

// Kinds of updateCOS.
enum : unsigned int { DEVAPI_UPDATECOS_FPMODULE = 1 };

// Modes of toLoader.
enum : unsigned int {
    DEVAPI_TOLOADER_V1 = 1,
    DEVAPI_TOLOADER_V2 = 3,
    DEVAPI_TOLOADER_V3 = 4,
};

struct DevAPI_ImageArgs {
    const unsigned char* image;
    unsigned long length;
    COSAPI_ProgressCallback callback;
    void* userData;
};

struct DevAPI_PassThroughArgs {
    const unsigned char* command;
    unsigned long length;
    unsigned char* reply;
    unsigned long* replyLength;
};

struct DevAPI_DataArgs {
    const unsigned char* data;
    unsigned long length;
};

struct DevAPI_ISOWriteArgs {
    unsigned long offset;
    const unsigned char* data;
    unsigned long length;
};

struct DevAPI_ISOReadArgs {
    unsigned long offset;
    unsigned char* buffer;
    unsigned long* length;
};

class DevAPI {
public:
    DevAPI() = default;
    virtual ~DevAPI();

    DevAPI(const DevAPI&) = delete;
    DevAPI& operator=(const DevAPI&) = delete;

    virtual uint32_t getSupportedDevInfo(unsigned int* mask) = 0;
    virtual uint32_t getDeviceInfo(void* device, void* context, unsigned int flags, _COSAPI_DevInfo* info) = 0;
    virtual uint32_t formatDevice(void* device, void* context, unsigned char kind, const unsigned char* data,
                                  unsigned long length);
    virtual uint32_t signWithSM2(void* device, void* context, const unsigned char* data, unsigned long length,
                                 unsigned char* signature, unsigned long* signatureLength);
    virtual uint32_t initdevice(void* device, void* context, const unsigned char* name, unsigned long length);
    virtual uint32_t uninitdevice(void* device, void* context);
    // Whether the close of the last uninitdevice failed, so that the device
    // I/O handle is still held: an owner that gives the connection up
    // releases it (DeviceIo_ReleaseHandle_Ex).
    bool closeKeptHandle() const { return m_closeKeptHandle; }
    // The variable-argument slots: each unpacks its arguments once and calls
    // its typed hook below. A family overrides the hook.
    virtual uint32_t clearCOS(void* device, void* context, ...);
    virtual uint32_t downloadCOS(void* device, void* context, ...);
    virtual uint32_t updateCOS(void* device, void* context, ...);
    virtual uint32_t toLoader(void* device, void* context, ...);
    virtual uint32_t getChallenge(void* device, void* context, unsigned char* out, unsigned long* length);
    virtual uint32_t externalAuth(void* device, void* context, ...);
    virtual uint32_t writeISO(void* device, void* context, ...);
    virtual uint32_t readISO(void* device, void* context, ...);
    virtual uint32_t writeSN(void* device, void* context, ...);
    virtual uint32_t switchSerialParameter(void* device, void* context, unsigned int baudRate, unsigned char p1,
                                           unsigned char p2, unsigned char p3, unsigned char p4);
    virtual uint32_t setCommCryptKey(void* device, void* context, const unsigned char* key, unsigned long length);
    virtual uint32_t importCommCryptKey(void* device, void* context, const unsigned char* blob, unsigned long length);
    virtual uint32_t sendCommand(void* device, void* context, ...);
    // type: a _COSAPI_CMDSET_TYPE, taken as unsigned int because va_start after
    // a parameter that undergoes argument promotion is undefined.
    virtual uint32_t sendCommandEx(void* device, void* context, unsigned int type, ...);
    virtual uint32_t shuffle(void* device, void* context);
    virtual uint32_t setUSBSelectiveSuspend(void* device, void* context, unsigned long value);
    virtual uint32_t setBaseAddress(void* device, void* context, unsigned int address);
    virtual uint32_t controlLED(void* device, void* context, unsigned int led, unsigned int state);

    // Copies a pass-through reply out: null buffer gives the length only, a
    // short buffer BUFFER_TOO_SMALL with the length unchanged.
    static uint32_t copyReplyOut(const unsigned char* data, unsigned long dataLength, unsigned char* out,
                                 unsigned long* outLength);

    // ready (a family's readiness code), else ARGUMENTBAD for an image
    // without its bytes.
    static uint32_t checkImage(uint32_t ready, const unsigned char* image, unsigned long length);

    // ready (a family's readiness code), else ARGUMENTBAD for a to-loader
    // mode other than the first.
    static uint32_t checkToLoaderV1(uint32_t ready, unsigned int mode);

    // A version text from a device into szModuleVersion with its terminating
    // zero; RECEIVE_DATA_INVALID, the record unchanged, when it does not fit.
    static uint32_t setModuleVersion(_COSAPI_DevInfo* info, const unsigned char* text, uint64_t length);

    // Share of the image already accepted, 0..100, reported when a callback is given.
    static unsigned long progressPercent(unsigned long done, unsigned long total);
    static void reportProgress(COSAPI_ProgressCallback callback, void* userData, unsigned long done,
                               unsigned long total);

protected:
    // Typed hooks of the variable-argument slots, called with the unpacked
    // arguments; each answers NOT_SUPPORTED here.
    virtual uint32_t onClearCOS(void* device, void* context);
    virtual uint32_t onDownloadCOS(void* device, void* context, const DevAPI_ImageArgs& image);
    virtual uint32_t onUpdateCOS(void* device, void* context, const DevAPI_ImageArgs& image, unsigned int kind);
    virtual uint32_t onToLoader(void* device, void* context, unsigned int mode);
    virtual uint32_t onExternalAuth(void* device, void* context, unsigned long keyIndex);
    virtual uint32_t onWriteISO(void* device, void* context, const DevAPI_ISOWriteArgs& args);
    virtual uint32_t onReadISO(void* device, void* context, const DevAPI_ISOReadArgs& args);
    virtual uint32_t onWriteSN(void* device, void* context, const DevAPI_DataArgs& args);
    virtual uint32_t onSendCommand(void* device, void* context, const DevAPI_PassThroughArgs& args);
    virtual uint32_t onSendCommandEx(void* device, void* context, _COSAPI_CMDSET_TYPE type,
                                     const DevAPI_PassThroughArgs& args);

    // NOT_SUPPORTED when a requested bit lies outside this object's set.
    uint32_t checkDevInfoFlags(unsigned int flags);

private:
    bool m_closeKeptHandle = false;
};
