// Steps of a scripted HID exchange (scripted_exchange.h) in the test codec's
// reports (hid_report.h): the command's output reports, the reply's input
// reports and, when the exchange reads one, the trailing report.
#pragma once

#include <vector>

#include "hid_report.h"
#include "scripted_exchange.h"

namespace qvtest {
namespace hid {

inline std::vector<Step> ExchangeSteps(const ReportFormat& f, const Bytes& out, const Bytes& in, bool trailing) {
    std::vector<Step> steps;
    for (const Bytes& r : HostReports(f, out)) steps.push_back(Write(r));
    for (const Bytes& r : DeviceReports(f, in)) steps.push_back(Read(r).Capacity(f.size));
    if (trailing) steps.push_back(Read(Bytes(f.size, 0)).Capacity(f.size));
    return steps;
}

inline std::vector<Step> Join(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace hid
}  // namespace qvtest
