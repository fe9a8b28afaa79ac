// HID report codec of the tests, written apart from the library's report
// layer. A host writes a message as output reports of a fixed size, each
// zero-filled:
//   first:        send prefix | tag (tagged formats) | length (2, high first) | data
//   continuation: send prefix | k (0, 1, ...) | data
// the first carrying at most size - prefix - 3 data bytes. A device answers in
// input reports: receive prefix | tag (tagged) | length | data, then receive
// prefix | sequence byte | data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvtest {
namespace hid {

using Bytes = std::vector<uint8_t>;

struct ReportFormat {
    Bytes sendPrefix;
    Bytes recvPrefix;
    bool tagged = true;
    uint8_t tag = 0xC0;
    size_t size = 64;
    // Joining host reports: any tag is taken (the e-wallet's channel byte).
    bool anyTag = false;
};

// "KWOD" both ways, tag C0 (or the given tag), 64-byte reports.
ReportFormat KeyFormat(uint8_t tag = 0xC0);
// F1 out, F2 in, no tag, 255-byte reports.
ReportFormat LegacyFormat();

// The output reports of a message, as the host writes them.
std::vector<Bytes> HostReports(const ReportFormat& format, const Bytes& message);
// The input reports of a message, as the device answers; firstTag replaces
// the tag of the first report (a foreign report), when 0 or more.
std::vector<Bytes> DeviceReports(const ReportFormat& format, const Bytes& message, int firstTag = -1);
// One input report that is no part of a reply: the prefix and the given tag.
Bytes ForeignReport(const ReportFormat& format, uint8_t tag);

// Joins the output reports of the host into messages.
class HostReportJoiner {
public:
    enum Result { Incomplete, Complete, Bad };
    explicit HostReportJoiner(ReportFormat format) : m_format(std::move(format)) {}
    // A report of the host; Complete puts the whole message into *message.
    Result Feed(const Bytes& report, Bytes* message);
    // The tag of the last first report taken.
    uint8_t LastTag() const { return m_lastTag; }

private:
    ReportFormat m_format;
    Bytes m_message;
    size_t m_total = 0;
    bool m_open = false;
    uint8_t m_next = 0;
    uint8_t m_lastTag = 0;
};

}  // namespace hid
}  // namespace qvtest
