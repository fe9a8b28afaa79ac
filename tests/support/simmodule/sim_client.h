// Host side for tests of the simulated module itself: opens the port raw and
// exchanges frames with the simulator's own codec.
#pragma once

#include <string>

#include "module_frame_codec.h"

namespace qvtest {
namespace sim {

class SimClient {
public:
    SimClient() = default;
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool Open(const std::string& path, std::string* why = nullptr);
    void Close();

    bool Send(const Bytes& bytes, int timeoutMs = 2000);
    // One command frame; encrypted when key is given.
    bool SendCommand(uint8_t cmd, const Bytes& data = {}, const Bytes& key = {}, const Bytes& iv = {});
    // Next frame within timeoutMs (bytes before its sync are skipped and counted in frame->skipped).
    bool ReadFrame(Frame* frame, int timeoutMs = 2000);
    // Raw bytes from the line until it stays quiet for quietMs (bypasses the decoder).
    Bytes ReadRaw(int quietMs = 100);

    // Status and data of a reply frame, decrypted when its flag says so.
    static bool OpenReply(const Frame& frame, const Bytes& key, const Bytes& iv, uint8_t* status, Bytes* data);

private:
    int m_fd = -1;
    FrameDecoder m_decoder;
};

}  // namespace sim
}  // namespace qvtest
