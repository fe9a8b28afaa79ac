// Built-in tables of the challenge PIN families and the APDU disks' format
// guard. The device side holds the same values; each may be replaced at build
// time by defining the macro (a comma-separated byte list).
#pragma once

// Extended Ostrel verify block: 32 positions, 1 a filler byte, 0 a PIN byte (16 of each).
#ifndef QV_OSTREL_VERIFY_SELECTOR
#define QV_OSTREL_VERIFY_SELECTOR                                                                                      \
    1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0
#endif

// Extended Ostrel change block: 32 positions, 1 a new-PIN byte, 0 an old-PIN byte (16 of each).
#ifndef QV_OSTREL_CHANGE_SELECTOR
#define QV_OSTREL_CHANGE_SELECTOR                                                                                      \
    0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1
#endif

// HID disk verify block: the 16 filler positions, ascending.
#ifndef QV_VIMBA_VERIFY_FILLER
#define QV_VIMBA_VERIFY_FILLER 1, 2, 5, 7, 8, 12, 13, 15, 18, 20, 21, 24, 26, 27, 29, 31
#endif

// HID disk change block: the 16 positions of the new PIN, ascending.
#ifndef QV_VIMBA_CHANGE_NEW
#define QV_VIMBA_CHANGE_NEW 0, 3, 4, 6, 9, 10, 11, 14, 16, 17, 19, 22, 23, 25, 28, 30
#endif

// Guard that the APDU disks require before they format (16 bytes).
#ifndef QV_APDU_DISK_FORMAT_GUARD
#define QV_APDU_DISK_FORMAT_GUARD                                                                                      \
    0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x72, 0x4B, 0xD8, 0x27, 0xA5, 0x6E, 0x13, 0xC9, 0x80, 0x3D, 0xF4
#endif

#include <cstdint>

namespace OstrelDiskDefaults {
constexpr uint64_t kBlockLen = 32;
constexpr uint64_t kPinLen = 16;
constexpr uint8_t kVerifySelector[kBlockLen] = {QV_OSTREL_VERIFY_SELECTOR};
constexpr uint8_t kChangeSelector[kBlockLen] = {QV_OSTREL_CHANGE_SELECTOR};
constexpr uint8_t kVimbaVerifyFiller[kPinLen] = {QV_VIMBA_VERIFY_FILLER};
constexpr uint8_t kVimbaChangeNew[kPinLen] = {QV_VIMBA_CHANGE_NEW};
constexpr unsigned char kFormatGuard[16] = {QV_APDU_DISK_FORMAT_GUARD};
}  // namespace OstrelDiskDefaults
