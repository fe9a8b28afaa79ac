// Fuzz target: the HID report reader joining a reply from input reports of
// any length and content, under each report format, into a buffer of any
// capacity. Input: a mode byte (bits 0-1 the format: key, SKF key, legacy
// key, lock block; bit 2 the trailing read), the capacity (u16, low byte
// first), then the reports, each a length byte and that many bytes; a read
// past the last report times out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "COSAPI/commands/BaseAPIEx_HIDKey.h"
#include "COSAPI/commands/HIDReports.h"
#include "COSAPI/commands/ProtocalParam_HIDKey.h"
#include "fake_transport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A device at a user device type whose reads take the scripted reports in turn.
class ReportLine {
public:
    ReportLine() : m_fake(std::make_unique<qvtest::FakeTransport>(121, std::vector<std::string>{"hidfuzz"})) {
        m_fake->SetResponder([this](const qvtest::FakeTransport::Transfer& t, std::vector<uint8_t>& reply) {
            if (t.direction != DEVIO_DIRECTION_READ) return uint32_t(DevIoRet::OK);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_reports.empty()) return uint32_t(DevIoRet::TIMEOUT);
            reply = std::move(m_reports.front());
            m_reports.pop_front();
            return uint32_t(DevIoRet::OK);
        });
        const _DEVIO_ENUM_ELEMENT e = m_fake->Element("hidfuzz");
        if (DeviceIo_Connect_Ex(&e, nullptr, &m_handle) != DevIoRet::OK) m_handle = nullptr;
    }
    void* handle() const { return m_handle; }
    // A clean line for each input: the reports it scripts, an empty transfer log.
    void Script(std::deque<Bytes> reports) {
        m_fake->ClearTransfers();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports = std::move(reports);
    }

private:
    std::unique_ptr<qvtest::FakeTransport> m_fake;
    void* m_handle = nullptr;
    std::mutex m_mutex;
    std::deque<Bytes> m_reports;
};

std::unique_ptr<ProtocalParam_HIDKey> BlockOf(unsigned kind) {
    switch (kind & 0x03) {
    case 0: return std::make_unique<ProtocalParam_HIDKey>();
    case 1: return std::make_unique<ProtocalParam_HIDSKFKey>();
    case 2: return std::make_unique<ProtocalParam_HIDLegacyKey>();
    default: return std::make_unique<ProtocalParam_RZ418>();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ReportLine line;
    if (size < 3 || line.handle() == nullptr) return 0;
    const uint8_t mode = data[0];
    const size_t capacity = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    std::deque<Bytes> reports;
    for (size_t pos = 3; pos < size;) {
        const size_t n = data[pos++];
        const size_t take = n < size - pos ? n : size - pos;
        reports.emplace_back(data + pos, data + pos + take);
        pos += take;
    }
    line.Script(std::move(reports));

    std::unique_ptr<ProtocalParam_HIDKey> block = BlockOf(mode);
    HIDReportFormat f = BaseAPIEx_HIDKey::reportFormat(*block);
    f.trailingRead = (mode & 0x04) != 0;
    _deviceContext ctx;
    memset(&ctx, 0, sizeof(ctx));
    ctx.timeoutFlag = 1;
    ctx.timeoutMs = 1;
    std::vector<unsigned char> out(capacity);
    uint64_t length = capacity;
    (void)HIDReports::read(line.handle(), ctx, f, out.data(), &length);
    return 0;
}
