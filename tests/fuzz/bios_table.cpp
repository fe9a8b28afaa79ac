// The BIOS user table: the input is the table file, read whole or in part,
// then searched for the finger ids its users carry; the table's date helper
// takes a time from the input's head.
#include <string>

#include "devices/deviceConfig/bios_info/user_info.h"
#include "devices/deviceConfig/bios_info/user_info_internal.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = qvfuzz::ScratchDir() + "/bios_info";
    user_info_set_path(path.c_str());
    user_info_set_open_retry_pause(0);
    qvfuzz::WriteFile(path, data, size);

    _USER_INFO users[BIOS_USER_MAX];
    unsigned long count = 0;
    if (get_bios_user_info(users, &count) == BIOS_INFO_OK) {
        for (unsigned long i = 0; i < count; ++i) {
            std::string name;
            std::vector<unsigned char> sn;
            get_user_name_and_sn_by_bio_id(users[i].bio_id, name, sn);
        }
    }
    std::string name;
    std::vector<unsigned char> sn;
    get_user_name_and_sn_by_bio_id(size > 0 ? data[0] : 0, name, sn);

    qvfuzz::Input in(data, size);
    EFI_TIME time;
    time.Year = in.u16();
    time.Month = in.byte();
    time.Day = in.byte();
    time.Hour = in.byte();
    time.Minute = in.byte();
    time.Second = in.byte();
    time.Pad1 = 0;
    time.Nanosecond = in.u32();
    time.TimeZone = static_cast<int16_t>(in.u16());
    time.Daylight = in.byte();
    time.Pad2 = 0;
    get_days(time);
    return 0;
}
