/*
 * Reads the BIOS user table from a file, turns its fixed-size user blocks into _USER_INFO records,
 * and looks a user up by BIOS id. get_bios_user_info opens the file with retries, reads it into a
 * zero-filled buffer and copies the blocks that qualify. find_user_name_and_sn_by_bio_id searches
 * those records. The file path and the pause between open attempts are module-wide settings.
 */
#include "devices/deviceConfig/bios_info/user_info.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "COSAPI/COSCommon.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"
#include "tevor_util.h"

namespace {

// This is the total number of open attempts, so there are at most three pauses. With the default
// 1000 ms pause, a missing file costs about three seconds.
constexpr int kOpenTries = 4;

std::string g_path = BIOS_INFO_PATH;
unsigned int g_retry_pause_ms = 1000;

// Offsets inside a user block.
constexpr size_t kNameOffset = 0;
constexpr size_t kTextOffset = 32;
constexpr size_t kValue196Offset = 196;
constexpr size_t kValue198Offset = 198;
constexpr size_t kValue199Offset = 199;
constexpr size_t kValue228Offset = 228;
constexpr size_t kFlagOffset = 233;
constexpr size_t kBioIdOffset = 236;
constexpr uint8_t kFlagPresent = 0x20;
constexpr uint8_t kFlagBit4 = 0x10;

// Placeholder serial handed out with every BIOS user; not read from the table.
const unsigned char kPlaceholderSn[BIOS_USER_SN_SIZE] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                                         0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// Little-endian: bytes 0x34 then 0x12 give 0x1234.
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Copies up to max bytes and stops at the first zero byte, so out must hold max + 1 characters for
// the terminator.
void copyText(char* out, const unsigned char* in, size_t max) {
    size_t n = 0;
    while (n < max && in[n] != 0) ++n;
    memcpy(out, in, n);
    out[n] = '\0';
}

void copyUser(_USER_INFO* user, const unsigned char* block) {
    // Zeroing first leaves every field that is not read from the block at 0.
    memset(user, 0, sizeof(*user));
    copyText(user->user_name, block + kNameOffset, BIOS_USER_NAME_MAX);
    copyText(user->user_text, block + kTextOffset, BIOS_USER_TEXT_MAX);
    user->value_196 = le16(block + kValue196Offset);
    user->value_198 = block[kValue198Offset];
    user->value_199 = block[kValue199Offset];
    user->value_228 = tevor_get_le32(block + kValue228Offset);
    user->present = (block[kFlagOffset] & kFlagPresent) ? 1 : 0;
    user->flag_bit4 = (block[kFlagOffset] & kFlagBit4) ? 1 : 0;
    user->bio_id = block[kBioIdOffset];
}

int openWithRetries(const char* path) {
    for (int attempt = 1;; ++attempt) {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) return fd;
        // No pause follows the last failed attempt.
        if (attempt >= kOpenTries) {
            TEVOR_LOG("cannot open %s! out of try number", path);
            syslog(LOG_ERR, "kylin-user-auth: cannot open %s!", path);
            return -1;
        }
        TEVOR_LOG("cannot open %s!, try again", path);
        CommUtil_Sleep(static_cast<int>(g_retry_pause_ms));
    }
}

// Reads up to size bytes; false on a read error. Ends at end of file.
bool readUpTo(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (errno == EINTR) continue;
            return false;
        }
        // Reaching end of file before size bytes is not an error; the rest of the buffer keeps its
        // zeros.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void user_info_set_path(const char* path) {
    g_path = path ? path : BIOS_INFO_PATH;
}

void user_info_set_open_retry_pause(unsigned int milliseconds) {
    g_retry_pause_ms = milliseconds;
}

uint32_t get_bios_user_info(_USER_INFO* entries, unsigned long* count) {
    // entries must have room for BIOS_USER_MAX records.
    if (entries == nullptr || count == nullptr) return COSRet::ARGUMENTBAD;
    const std::string path = g_path;
    int fd = openWithRetries(path.c_str());
    if (fd < 0) return BIOS_INFO_OPEN_FAIL;

    // The buffer is zero-filled, so a short file reads as blocks of zeros, which have no present
    // bit.
    std::vector<unsigned char> table(BIOS_INFO_SIZE, 0);
    if (!readUpTo(fd, table.data(), table.size())) {
        syslog(LOG_ERR, "kylin-user-auth: cannot read %s!", path.c_str());
        close(fd);
        return BIOS_INFO_READ_FAIL;
    }
    close(fd);

    unsigned long n = 0;
    for (size_t i = 0; i < BIOS_USER_MAX; ++i) {
        const unsigned char* block = table.data() + BIOS_INFO_HEADER_SIZE + i * BIOS_INFO_BLOCK_SIZE;
        // The first BIOS_USER_ALWAYS blocks are copied whatever their flag; later blocks are
        // copied only when the present bit is set. Records are packed, so entries[i] need not come
        // from block i.
        if (i >= BIOS_USER_ALWAYS && (block[kFlagOffset] & kFlagPresent) == 0) continue;
        copyUser(&entries[n++], block);
    }
    *count = n;
    return BIOS_INFO_OK;
}

uint32_t find_user_name_and_sn_by_bio_id(const _USER_INFO* users, unsigned long count, uint8_t bio_id,
                                         std::string& user_name, std::vector<unsigned char>& sn) {
    // A null table is accepted when count is 0, and it then finds nothing.
    if (users == nullptr && count != 0) return COSRet::ARGUMENTBAD;
    for (unsigned long i = 0; i < count; ++i) {
        TEVOR_LOG("UserName: %s, BioId: %d", users[i].user_name, users[i].bio_id);
        // The first record with the id wins, and user_name and sn are written only on a match.
        if (users[i].bio_id == bio_id) {
            user_name = users[i].user_name;
            sn.assign(kPlaceholderSn, kPlaceholderSn + sizeof(kPlaceholderSn));
            return COSRet::OK;
        }
    }
    return COSRet::DEV_DATA_NOT_FOUND;
}

uint32_t get_user_name_and_sn_by_bio_id(uint8_t bio_id, std::string& user_name, std::vector<unsigned char>& sn) {
    TEVOR_ENTER();
    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    uint32_t rc = get_bios_user_info(users, &count);
    if (rc != BIOS_INFO_OK) {
        // Every table failure, including open and read errors, is reported as FILE_NOT_FOUND.
        rc = COSRet::FILE_NOT_FOUND;
    } else {
        rc = find_user_name_and_sn_by_bio_id(users, count, bio_id, user_name, sn);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

long get_days(EFI_TIME time) {
    struct tm date;
    memset(&date, 0, sizeof(date));
    date.tm_year = static_cast<int>(time.Year) - 1900;
    date.tm_mon = static_cast<int>(time.Month) - 1;
    date.tm_mday = time.Day;
    // Setting tm_isdst to -1 lets mktime work out daylight saving for the local date, and the time
    // of day stays at midnight.
    date.tm_isdst = -1;
    time_t seconds = mktime(&date);
    if (seconds == static_cast<time_t>(-1)) return -1;
    return static_cast<long>(seconds / 86400) + 2;
}
