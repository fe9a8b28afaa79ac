// PIN objects of the sector disks, over their sector sender: the fingerprint
// disks (COS types 177, 22, 29, 30; the MVRQ disk, 17 and 59), the Tulm disks
// (13, 14, 15) and the second secure disk (175). One implementation of the
// Ostrel PIN commands; the families differ in the sender, in the key block
// every exchange carries (fixed at construction: the sender's own, or none)
// and in whether the PIN type byte leads the command data (the MVRQ disk,
// which also reloads a PIN). Every exchange is whole, read again while the
// disk is busy. initPIN and clearPINState keep the interface's answer.
// The command data, which carry the PINs, are cleared before they are freed.
// The PIN type's verify-state selector travels in the high nibble of one
// byte: types above 15 are refused with ARGUMENTBAD.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "COSAPI/FamilyAPI.h"
#include "COSAPI/commands/BaseAPIEx_Tulm.h"
#include "COSAPI/commands/CmdSet_Ostrel.h"
#include "COSAPI/commands/RecvParser_Ostrel.h"
#include "COSAPI/commands/SectorExchange.h"
#include "COSAPI/secondary/AuthAPI.h"

template <class Sender>
class AuthAPI_SectorDisk : public FamilyAPI<AuthAPI, Sender, RecvParser_Ostrel> {
public:
    static constexpr uint8_t kCmdVerifyState = 0x51;
    static constexpr uint8_t kCmdInfo = 0x52;
    static constexpr uint8_t kCmdVerify = 0x53;
    static constexpr uint8_t kCmdChange = 0x54;
    static constexpr uint8_t kCmdReload = 0x58;
    static constexpr uint8_t kPinSeparator = 0xFF;
    static constexpr uint8_t kMaxPinType = 0x0F;

    ~AuthAPI_SectorDisk() override = default;

    uint32_t verifyPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* pin, uint64_t pinLen) override;
    // Data: old PIN, FF, new PIN.
    uint32_t changePIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* oldPin, uint64_t oldPinLen,
                       const unsigned char* newPin, uint64_t newPinLen) override;
    // Only where the type leads: data the second type and the second PIN; the
    // first PIN and type are not read.
    uint32_t reloadPIN(void* hDev, void* ctx, uint8_t pinType, const unsigned char* adminPin, uint64_t adminPinLen,
                       uint8_t newPinType, const unsigned char* newPin, uint64_t newPinLen) override;
    // Byte 1 of the PIN information (under 2 bytes: DATA_LEN_ERROR).
    uint32_t getRetryCount(void* hDev, void* ctx, uint8_t pinType, uint64_t* count) override;
    // 1 when byte 0 of the PIN information is 0, else 0 (empty: DATA_LEN_ERROR).
    uint32_t getPINInitState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state) override;
    // 1 verified; 0 when the disk says not verified (answered with success).
    uint32_t getPINVerifyState(void* hDev, void* ctx, uint8_t pinType, uint8_t* state) override;

protected:
    AuthAPI_SectorDisk(Sender* sender, const CmdCryptParam* key, bool typeLeads)
        : FamilyAPI<AuthAPI, Sender, RecvParser_Ostrel>(sender), m_key(key), m_typeLeads(typeLeads) {}

    const CmdCryptParam* const m_key;
    const bool m_typeLeads;

private:
    // One command whose data are the PIN type byte (where it leads) and the
    // parts in order; a null part with a nonzero length is ARGUMENTBAD.
    struct Part {
        const unsigned char* data;
        uint64_t length;
    };
    [[nodiscard]] uint32_t pinCommand(void* hDev, void* ctx, const CmdControlParam* ctrl, uint8_t cmd, bool typeLeads,
                                      uint8_t type, std::initializer_list<Part> parts, CmdSet_Ostrel* reply);
    // The PIN information, at least minLen bytes (else DATA_LEN_ERROR).
    [[nodiscard]] uint32_t pinInfo(void* hDev, void* ctx, uint8_t pinType, uint64_t minLen, CmdSet_Ostrel* reply);
};

extern template class AuthAPI_SectorDisk<BaseAPIEx_Tulm>;
extern template class AuthAPI_SectorDisk<BaseAPIEx_ReriVuda>;

// Fingerprint disks (COS types 177, 22, 29, 30): under the sender's key block
// when built with true, plain with false.
class AuthAPI_FPDiskBase : public AuthAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    AuthAPI_FPDiskBase(BaseAPIEx_TulmQX* sender, bool encrypted)
        : AuthAPI_SectorDisk(sender, encrypted ? Sector_OwnKey(sender) : nullptr, false) {}
};

class AuthAPI_FPDiskType1 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType2 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

class AuthAPI_FPDiskType3 : public AuthAPI_FPDiskBase {
public:
    using AuthAPI_FPDiskBase::AuthAPI_FPDiskBase;
};

// MVRQ disk (COS types 17, 59): the PIN type leads the data; reloads a PIN.
class AuthAPI_FPDiskMVRQ : public AuthAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    explicit AuthAPI_FPDiskMVRQ(BaseAPIEx_TulmQX* sender) : AuthAPI_SectorDisk(sender, Sector_OwnKey(sender), true) {}
};

// Tulm disks (COS types 13, 14, 15).
class AuthAPI_TulmDisk : public AuthAPI_SectorDisk<BaseAPIEx_Tulm> {
public:
    explicit AuthAPI_TulmDisk(BaseAPIEx_Tulm* sender) : AuthAPI_SectorDisk(sender, Sector_OwnKey(sender), false) {}
};

// Second secure disk (COS type 175).
class AuthAPI_Safe2Disk : public AuthAPI_SectorDisk<BaseAPIEx_ReriVuda> {
public:
    explicit AuthAPI_Safe2Disk(BaseAPIEx_ReriVuda* sender) : AuthAPI_SectorDisk(sender, Sector_OwnKey(sender), false) {}
};
