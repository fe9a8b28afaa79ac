// Fingerprint commands of the match-on-chip modules, shared by their
// families, and how wide a slot number may be where a request carries it.
#pragma once

#include <cstdint>

namespace SModuleCmd {

enum : uint8_t {
    CMD_DELETE = 0x0C,
    CMD_DELETE_ALL = 0x0D,
    CMD_BIOS_TABLE = 0x1E,
    CMD_INDEX_TABLE = 0x1F,
    CMD_ENROLL = 0x31,
    CMD_VERIFY_ONE = 0x32,
    CMD_VERIFY_LIST = 0x33,
    CMD_CALIBRATE = 0x40,
    CMD_IMAGE_TYPE0 = 0x43,  // 0x44 and 0x45 follow for types 1 and 2
    CMD_CHUNK_START = 0x46,
    CMD_CHUNK = 0x47,
    CMD_SYSPARA = 0xA1,
    CMD_COMPARE = 0xA3,        // two slots compared on the module
    CMD_STORAGE_WRITE = 0xA5,  // identity-record modules; the line calibration elsewhere
    CMD_STORAGE_READ = 0xA6,
    CMD_STATE = 0xF1,
    CMD_ABORT = 0xF2,
};

constexpr uint64_t kMaxWideSlot = 0xFFFF;  // slots sent as two bytes
constexpr uint64_t kMaxNarrowSlot = 0xFF;  // slots sent as one byte

}  // namespace SModuleCmd
