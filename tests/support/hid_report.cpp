/*
 * Test-side splitting and joining of the HID reports laid out in hid_report.h. HostReports and
 * DeviceReports split a message into fixed-size, zero-filled reports: a first report carrying the
 * length, then numbered continuations. HostReportJoiner rebuilds host messages one report at a
 * time, keeping its partial message between calls.
 */
#include "hid_report.h"

#include <algorithm>

namespace qvtest {
namespace hid {

namespace {
const Bytes kKwod = {'K', 'W', 'O', 'D'};

Bytes Report(const ReportFormat& f, const Bytes& prefix, const Bytes& lead, const Bytes& message, size_t from,
             size_t n) {
    Bytes r = prefix;
    r.insert(r.end(), lead.begin(), lead.end());
    r.insert(r.end(), message.begin() + static_cast<long>(from), message.begin() + static_cast<long>(from + n));
    r.resize(f.size, 0);
    return r;
}

Bytes FirstLead(const ReportFormat& f, uint8_t tag, size_t length) {
    Bytes lead;
    if (f.tagged) lead.push_back(tag);
    lead.push_back(static_cast<uint8_t>(length >> 8));
    lead.push_back(static_cast<uint8_t>(length));
    return lead;
}
}  // namespace

ReportFormat KeyFormat(uint8_t tag) {
    ReportFormat f;
    f.sendPrefix = kKwod;
    f.recvPrefix = kKwod;
    f.tag = tag;
    return f;
}

ReportFormat LegacyFormat() {
    ReportFormat f;
    f.sendPrefix = {0xF1};
    f.recvPrefix = {0xF2};
    f.tagged = false;
    f.tag = 0;
    f.size = 255;
    return f;
}

std::vector<Bytes> HostReports(const ReportFormat& f, const Bytes& message) {
    std::vector<Bytes> out;
    // The first report holds size - prefix - 3 data bytes in every format, and each continuation
    // holds size - prefix - 1. With KeyFormat (64-byte reports, four-byte prefix), a 100-byte
    // message goes out as 57 bytes, then 43 bytes in continuation 0. An empty message still gives
    // one report of length 0.
    size_t n = std::min(message.size(), f.size - f.sendPrefix.size() - 3);
    out.push_back(Report(f, f.sendPrefix, FirstLead(f, f.tag, message.size()), message, 0, n));
    uint8_t k = 0;
    for (size_t done = n; done < message.size(); done += n, ++k) {
        n = std::min(message.size() - done, f.size - f.sendPrefix.size() - 1);
        out.push_back(Report(f, f.sendPrefix, {k}, message, done, n));
    }
    return out;
}

std::vector<Bytes> DeviceReports(const ReportFormat& f, const Bytes& message, int firstTag) {
    std::vector<Bytes> out;
    const uint8_t tag = firstTag >= 0 ? static_cast<uint8_t>(firstTag) : f.tag;
    const Bytes lead = FirstLead(f, tag, message.size());
    // Here the first report's room follows the real lead, so the untagged legacy format fits 255 -
    // 1 - 2 = 252 bytes in it.
    size_t n = std::min(message.size(), f.size - f.recvPrefix.size() - lead.size());
    out.push_back(Report(f, f.recvPrefix, lead, message, 0, n));
    uint8_t k = 0;
    for (size_t done = n; done < message.size(); done += n, ++k) {
        n = std::min(message.size() - done, f.size - f.recvPrefix.size() - 1);
        out.push_back(Report(f, f.recvPrefix, {k}, message, done, n));
    }
    return out;
}

Bytes ForeignReport(const ReportFormat& f, uint8_t tag) {
    // Shaped like a tagged first report that announces one data byte.
    return Report(f, f.recvPrefix, {tag, 0x00, 0x01, 0xEE}, {}, 0, 0);
}

HostReportJoiner::Result HostReportJoiner::Feed(const Bytes& report, Bytes* message) {
    const ReportFormat& f = m_format;
    const size_t p = f.sendPrefix.size();
    // A wrong size or prefix throws away any half-joined message.
    if (report.size() != f.size || !std::equal(f.sendPrefix.begin(), f.sendPrefix.end(), report.begin())) {
        m_open = false;
        return Bad;
    }
    size_t at = p;
    size_t n = 0;
    if (!m_open) {
        if (f.tagged) {
            // The tag is recorded before it is checked, so LastTag reports even a rejected tag.
            m_lastTag = report[at++];
            if (!f.anyTag && m_lastTag != f.tag) return Bad;
        }
        m_total = static_cast<size_t>(report[at]) << 8 | report[at + 1];
        at += 2;
        m_message.clear();
        m_open = true;
        m_next = 0;
        n = std::min(m_total, f.size - p - 3);
    } else {
        // Continuations must carry 0, 1, 2 and so on in order. A gap or a repeat closes the
        // message, and the next report must start a new one.
        if (report[at++] != m_next++) {
            m_open = false;
            return Bad;
        }
        n = std::min(m_total - m_message.size(), f.size - p - 1);
    }
    m_message.insert(m_message.end(), report.begin() + static_cast<long>(at),
                     report.begin() + static_cast<long>(at + n));
    // A first report announcing length 0 completes at once with an empty message.
    if (m_message.size() < m_total) return Incomplete;
    m_open = false;
    *message = m_message;
    return Complete;
}

}  // namespace hid
}  // namespace qvtest
