// Reader of the BIOS user table published in /proc/bios_info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define BIOS_INFO_PATH "/proc/bios_info"

constexpr size_t BIOS_INFO_SIZE = 5152;  // header of 32 bytes and ten user blocks
constexpr size_t BIOS_INFO_HEADER_SIZE = 32;
constexpr size_t BIOS_INFO_BLOCK_SIZE = 512;
constexpr size_t BIOS_USER_MAX = 10;
constexpr size_t BIOS_USER_ALWAYS = 3;  // blocks 0..2 are always users
constexpr size_t BIOS_USER_NAME_MAX = 32;
constexpr size_t BIOS_USER_TEXT_MAX = 128;
constexpr size_t BIOS_USER_SN_SIZE = 16;

// Answers of get_bios_user_info.
enum : uint32_t {
    BIOS_INFO_OK = 0,
    BIOS_INFO_OPEN_FAIL = 2,
    BIOS_INFO_READ_FAIL = 3,
};

// One BIOS user, as copied from its block.
typedef struct _USER_INFO {
    char user_name[BIOS_USER_NAME_MAX + 1];  // zero-terminated
    char user_text[BIOS_USER_TEXT_MAX + 1];  // further text field, zero-terminated
    uint16_t value_196;
    uint8_t value_198;
    uint8_t value_199;
    uint32_t value_228;
    uint8_t present;  // bit 5 of the flag byte: block 3..9 in use
    uint8_t flag_bit4;
    uint8_t bio_id;  // BIOS finger id of the user's registered finger
} USER_INFO;

typedef struct {
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
    uint8_t Pad1;
    uint32_t Nanosecond;
    int16_t TimeZone;
    uint8_t Daylight;
    uint8_t Pad2;
} EFI_TIME;

// Reads the table into entries[BIOS_USER_MAX]: BIOS_INFO_OK, BIOS_INFO_OPEN_FAIL
// (after four opens a second apart) or BIOS_INFO_READ_FAIL; ARGUMENTBAD for null.
uint32_t get_bios_user_info(_USER_INFO* entries, unsigned long* count);

// Name and placeholder serial of the first BIOS user whose finger id is bio_id:
// 0, DEV_DATA_NOT_FOUND when none, FILE_NOT_FOUND when the table cannot be read.
uint32_t get_user_name_and_sn_by_bio_id(uint8_t bio_id, std::string& user_name, std::vector<unsigned char>& sn);

// The same lookup among count users of one read of the table: 0 or
// DEV_DATA_NOT_FOUND.
uint32_t find_user_name_and_sn_by_bio_id(const _USER_INFO* users, unsigned long count, uint8_t bio_id,
                                         std::string& user_name, std::vector<unsigned char>& sn);

// Days of the local midnight of that date since the epoch, plus 2; -1 when the
// date cannot be converted.
long get_days(EFI_TIME time);
