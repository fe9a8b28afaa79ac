// Template store of the TLNB modules, one implementation over the sender kind:
// each operation is one fingerprint-module command sent with the sender's
// sendCommand (hDev, ctx, key block in force, no control block, a default
// parameter block of type Param, request, reply), its status mapped by
// RecvParser_SModule. Each family is an instance:
//   class TLNBAPI_X : public TLNBAPI_Module<BaseAPIEx_X, ProtocalParam_X> { ... };
// with the bodies instantiated once in the family's source
// (TLNBAPI_Module_impl.h).
#pragma once

#include <cstdint>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/RecvParser_SModule.h"
#include "COSAPI/fingerprint/TLNBAPI.h"

class CmdSet_SModule;

template <class Sender, class Param>
class TLNBAPI_Module : public FamilyAPI<TLNBAPI, Sender, RecvParser_SModule> {
public:
    uint32_t setSelfData(void* hDev, void* ctx, const unsigned char* data, uint64_t length) override;
    uint32_t setTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const unsigned char* data,
                         uint64_t length) override;
    uint32_t getTemplate(void* hDev, void* ctx, const _COSAPI_FPRecord* record, unsigned char* data,
                         uint64_t* length) override;
    uint32_t setHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const unsigned char* hash,
                     uint64_t length) override;
    uint32_t getHash(void* hDev, void* ctx, const _COSAPI_FPRecord* record, unsigned char* hash,
                     uint64_t* length) override;
    uint32_t setFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, const char* name) override;
    uint32_t getFingerName(void* hDev, void* ctx, const _COSAPI_FPRecord* record, char* name,
                           uint64_t* length) override;
    uint32_t sendFidoCommand(void* hDev, void* ctx, const unsigned char* command, uint64_t length, unsigned char* reply,
                             uint64_t* replyLength) override;
    uint32_t setMultiFingerFlag(void* hDev, void* ctx, uint8_t flag) override;
    uint32_t getMultiFingerFlag(void* hDev, void* ctx, uint8_t* flag) override;

    static constexpr uint64_t kSelfDataLen = 32;
    static constexpr uint64_t kHashLen = 32;
    static constexpr uint64_t kNameFieldLen = 96;  // the name's characters, then zero bytes
    static constexpr uint64_t kMaxSlot = 255;      // the slot goes as one byte
    // Multi-finger flag byte: on; the host writes kFlagOff for off and reads
    // every other value as off.
    static constexpr uint8_t kFlagOn = 0x55;
    static constexpr uint8_t kFlagOff = 0xFF;

protected:
    explicit TLNBAPI_Module(Sender* sender);

private:
    // One command under the key block in force with the caller's context; the
    // transfer's failure or the mapped status. reset: the reply is prepared
    // for its data first.
    uint32_t exchange(void* hDev, void* ctx, uint8_t command, const unsigned char* data, uint64_t length, bool reset,
                      CmdSet_SModule* reply);
    // The slot byte of a finger record: ARGUMENTBAD for a null record, one
    // that is not an index record, or a slot that one byte cannot carry.
    static uint32_t slotOf(const _COSAPI_FPRecord* record, unsigned char* slot);
    // The readiness checks with the record and the required pointers, then
    // the record's slot byte.
    template <class... Required>
    uint32_t fingerSlot(const _COSAPI_FPRecord* record, unsigned char* slot, const Required*... required) const {
        const uint32_t ret = this->checkReady(record, required...);
        return ret != COSRet::OK ? ret : slotOf(record, slot);
    }
    // Sends command with the slot byte followed by data.
    uint32_t sendForSlot(void* hDev, void* ctx, uint8_t command, unsigned char slot, const unsigned char* data,
                         uint64_t length);
    // Sends command with the finger's slot byte alone into a prepared reply.
    uint32_t queryForSlot(void* hDev, void* ctx, uint8_t command, const _COSAPI_FPRecord* record, uint64_t* length,
                          CmdSet_SModule* reply);
    // queryForSlot, the reply data handed out by the two-call rule.
    uint32_t readForSlot(void* hDev, void* ctx, uint8_t command, const _COSAPI_FPRecord* record, unsigned char* out,
                         uint64_t* length);
};
