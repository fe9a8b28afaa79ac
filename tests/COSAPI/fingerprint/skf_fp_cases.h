// The smart-key fingerprint families of the fake-transport tests: each on its
// sender, at a device type of the fake, with the peer's link of its
// transport; and the APDUs they send.
#pragma once

#include <functional>
#include <memory>

#include "COSAPI/commands/BaseAPIEx.h"
#include "COSAPI/fingerprint/FPAPI_SKFFamily.h"
#include "skf_peer.h"

namespace skffp {

using qvtest::Bytes;

// Seven bytes: class 0x80, ins, p1, then four zeros. For example, Apdu(0xF5, 0x01) is 80 F5 01 00
// 00 00 00, which differs from kState only in p1.
inline Bytes Apdu(uint8_t ins, uint8_t p1) {
    return {0x80, ins, p1, 0x00, 0x00, 0x00, 0x00};
}
const Bytes kEnroll = Apdu(0xF1, 0x00);
const Bytes kVerify = Apdu(0xF2, 0x00);
const Bytes kAbort = Apdu(0xF4, 0x00);
const Bytes kState = Apdu(0xF5, 0x00);
const Bytes kMatches = Apdu(0xF5, 0x01);
const Bytes kList = Apdu(0xF6, 0x80);
const Bytes kUserId = Apdu(0x7F, 0x00);

// Thirty-two bytes counting up from 0xA0 to 0xBF, so no two positions hold the same value.
inline Bytes UserId() {
    Bytes id(32);
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
    return id;
}

// Each factory builds a fresh object per test. family receives the sender as BaseAPIEx* and Make
// casts it back, so a row's sender entry must build the sender type its Make names.
struct FamilyCase {
    const char* name;
    uint32_t devType;  // of the fake transport
    std::function<std::unique_ptr<BaseAPIEx>()> sender;
    std::function<std::unique_ptr<FPAPI>(BaseAPIEx*)> family;
    std::function<std::unique_ptr<qvtest::SKFLink>()> link;
    bool listGivesData;
    // The family's getUserID.
    uint32_t (*userId)(FPAPI* fp, void* hDev, void* ctx, unsigned char* out);
};

// Lets gtest print a parameter by its name.
inline std::ostream& operator<<(std::ostream& os, const FamilyCase& c) {
    return os << c.name;
}

// The static_cast is unchecked: sender must really be a Sender, as each kFamilies row arranges.
template <class Family, class Sender>
std::unique_ptr<FPAPI> Make(BaseAPIEx* sender) {
    return std::make_unique<Family>(static_cast<Sender*>(sender));
}

// fp must be a Family; getUserID is called with 0 as its third argument.
template <class Family>
uint32_t UserIdOf(FPAPI* fp, void* hDev, void* ctx, unsigned char* out) {
    return static_cast<Family*>(fp)->getUserID(hDev, ctx, 0, out);
}

// A WBF key sender with cascade communication turned on, used by the SKFUartUKey row.
inline std::unique_ptr<BaseAPIEx> CascadedWBFKey() {
    auto s = std::make_unique<BaseAPIEx_WBFKey>();
    s->set_cascade_communicate(true);
    return s;
}

// Each row's sender factory builds the same sender type that its Make names. SKFKey is the only
// row whose list answer gives data.
const FamilyCase kFamilies[] = {
    {"SKFSerial", 90, [] { return std::make_unique<BaseAPIEx_SerialFPModule>(); },
     Make<FPAPI_SKFSerial, BaseAPIEx_SerialFPModule>, [] { return qvtest::SerialSKFLink(); }, false,
     UserIdOf<FPAPI_SKFSerial>},
    {"SKFKey", 21, [] { return std::make_unique<BaseAPIEx_HIDKey>(); }, Make<FPAPI_SKFKey, BaseAPIEx_HIDKey>,
     [] { return qvtest::HidSKFLink(); }, true, UserIdOf<FPAPI_SKFKey>},
    {"SKFUKey", 105, [] { return std::make_unique<BaseAPIEx_WBFKey>(); }, Make<FPAPI_SKFUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::WbfSKFLink(); }, false, UserIdOf<FPAPI_SKFUKey>},
    {"SKFUartUKey", 115, CascadedWBFKey, Make<FPAPI_SKFUartUKey, BaseAPIEx_WBFKey>,
     [] { return qvtest::UartSKFLink(); }, false, UserIdOf<FPAPI_SKFUartUKey>},
};

}  // namespace skffp
