// Built-in AES-256 keys of the sector senders (32 ASCII characters each, used
// as the 32 key bytes). Each may be replaced at build time by defining the
// macro (a string literal of 32 characters).
#pragma once

// Key of the secure disks' and the fingerprint disks' senders.
#ifndef QV_SECTOR_KEY_A
#define QV_SECTOR_KEY_A "MOVRATGLUNBEPKIZCHOWDYQS4815739J"
#endif

// Key of the Tulm disks' sender.
#ifndef QV_SECTOR_KEY_B
#define QV_SECTOR_KEY_B "TUGHWOLPNAKYJEMB5207384619ZSXQIV"
#endif

namespace SectorDiskDefaults {
constexpr char kKeyA[] = QV_SECTOR_KEY_A;
constexpr char kKeyB[] = QV_SECTOR_KEY_B;
constexpr unsigned long kKeyLen = 32;
static_assert(sizeof(kKeyA) == kKeyLen + 1, "key A is 32 characters");
static_assert(sizeof(kKeyB) == kKeyLen + 1, "key B is 32 characters");
}  // namespace SectorDiskDefaults
