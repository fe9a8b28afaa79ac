// Built-in constants of the fingerprint disks, the secure disks and the
// fingerprint-disk loader. Each may be replaced at build time by defining the
// macro (a comma-separated byte list, or a string literal where the comment
// says so).
#pragma once

// AES-256 host-authentication keys, index 0 and index 1 (32 bytes each).
#ifndef QV_FPDISK_HOST_KEY_0
#define QV_FPDISK_HOST_KEY_0                                                                                           \
    0x76, 0xDE, 0x60, 0xB1, 0xEF, 0xED, 0x90, 0xE2, 0x68, 0x34, 0x23, 0x80, 0xFF, 0x27, 0xA9, 0x51, 0xA4, 0xF0, 0x6E,  \
        0x29, 0xBC, 0xDD, 0xD5, 0x9F, 0xA3, 0xC6, 0x31, 0x43, 0x5B, 0xD4, 0x23, 0x09
#endif
#ifndef QV_FPDISK_HOST_KEY_1
#define QV_FPDISK_HOST_KEY_1                                                                                           \
    0xEE, 0x65, 0x00, 0xCF, 0x38, 0x03, 0xD2, 0x2E, 0x61, 0xA0, 0x59, 0xA2, 0xE1, 0x67, 0x28, 0x5D, 0x93, 0xF9, 0x70,  \
        0x4D, 0x06, 0xE1, 0xFB, 0x5F, 0xD9, 0xD5, 0x79, 0xAC, 0x69, 0x2E, 0x32, 0x6A
#endif

// Guard block that proves the switch of the disk's module to its loader (128 bytes).
#ifndef QV_FPDISK_LOADER_GUARD
#define QV_FPDISK_LOADER_GUARD                                                                                         \
    0x47, 0x22, 0x38, 0x06, 0xD4, 0x65, 0x9B, 0x60, 0x65, 0xE7, 0x41, 0x70, 0x02, 0x7A, 0x71, 0xA2, 0x04, 0x60, 0x03,  \
        0x75, 0x12, 0xF5, 0xD1, 0x74, 0x0D, 0xEB, 0x4B, 0x86, 0xAE, 0x86, 0x21, 0xF3, 0x65, 0xCA, 0x33, 0x16, 0x1B,    \
        0xE6, 0xED, 0xB0, 0x70, 0xCC, 0xD4, 0x48, 0xD4, 0xFA, 0xB0, 0x8E, 0x8F, 0xC2, 0x21, 0x4A, 0x31, 0x73, 0x37,    \
        0xFD, 0x71, 0x1B, 0xF8, 0x6F, 0xD2, 0xD4, 0xE1, 0xD8, 0xA0, 0xBE, 0x40, 0xD0, 0xE2, 0xC3, 0x4B, 0xB5, 0xE3,    \
        0x6C, 0xCA, 0xE0, 0x77, 0x9A, 0x54, 0x72, 0xEC, 0xC9, 0xEB, 0x4C, 0x7C, 0x2D, 0xA7, 0x57, 0x59, 0x2C, 0x3D,    \
        0xD2, 0x9F, 0x41, 0x2E, 0x88, 0xD5, 0xC8, 0xD3, 0x4F, 0xA6, 0xB0, 0xCB, 0xEF, 0x3C, 0xB5, 0x01, 0xD2, 0x0F,    \
        0x2E, 0x32, 0xB0, 0xBF, 0xE4, 0xD8, 0xBB, 0x44, 0x5A, 0xA8, 0x17, 0x87, 0x3B, 0x68, 0x85, 0x54, 0x45, 0x1D,    \
        0xFD
#endif

// Marker block by which a Tulm disk knows the host: a text of at most 32
// characters, one byte and a firm name of at most 32 characters (string
// literals, then a number).
#ifndef QV_TULM_MARKER_TEXT
#define QV_TULM_MARKER_TEXT "QV SECURE DISK HOST MARKER V1"
#endif
#ifndef QV_TULM_MARKER_BYTE
#define QV_TULM_MARKER_BYTE 0x5A
#endif
#ifndef QV_TULM_MARKER_FIRM
#define QV_TULM_MARKER_FIRM "QUORVENIX"
#endif

// Model id the fingerprint-disk loader answers with (a string literal of 4 characters).
#ifndef QV_FPDISK_LOADER_MODEL
#define QV_FPDISK_LOADER_MODEL "QX7L"
#endif

namespace FPDiskDefaults {
constexpr unsigned char kHostKey0[] = {QV_FPDISK_HOST_KEY_0};
constexpr unsigned char kHostKey1[] = {QV_FPDISK_HOST_KEY_1};
constexpr unsigned char kLoaderGuard[] = {QV_FPDISK_LOADER_GUARD};
static_assert(sizeof(kHostKey0) == 32, "host key 0 is 32 bytes");
static_assert(sizeof(kHostKey1) == 32, "host key 1 is 32 bytes");
static_assert(sizeof(kLoaderGuard) == 128, "loader guard block is 128 bytes");

constexpr char kMarkerText[] = QV_TULM_MARKER_TEXT;
constexpr unsigned char kMarkerByte = QV_TULM_MARKER_BYTE;
constexpr char kMarkerFirm[] = QV_TULM_MARKER_FIRM;
// Where the three parts lie in the 512-byte block; the rest is zero.
constexpr unsigned long kMarkerTextAt = 0;
constexpr unsigned long kMarkerByteAt = 32;
constexpr unsigned long kMarkerFirmAt = 33;
static_assert(sizeof(kMarkerText) <= 33 && sizeof(kMarkerFirm) <= 33, "marker texts hold at most 32 characters");

constexpr char kLoaderModel[] = QV_FPDISK_LOADER_MODEL;
constexpr unsigned long kLoaderModelLen = 4;
static_assert(sizeof(kLoaderModel) == kLoaderModelLen + 1, "loader model id is 4 characters");
}  // namespace FPDiskDefaults
