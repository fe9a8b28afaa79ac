// Match-on-host model of the simulated module: a sensor that the host only
// calibrates, aborts, reads images, sensor parameters and raw frames from.
// It shares command codes with the match-on-chip model (0x46 and 0x47 are its
// sensor parameters, not a chunked image), so a simulator runs one of the two.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "simmodule/command_model.h"
#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

class DevCommands;

// Sensor command codes.
enum : uint8_t {
    CMD_RAW_FRAME = 0x22,
    CMD_SENSOR_CALIBRATE = 0x40,
    CMD_SENSOR_IMAGE0 = 0x43,  // 0x44 and 0x45 follow for types 1 and 2
    CMD_SENSOR_PARAM_READ = 0x46,
    CMD_SENSOR_PARAM_WRITE = 0x47,
    CMD_SENSOR_ABORT = 0xF2,
};

class MohModel : public CommandModel {
public:
    // Creates a model and registers its handlers in the module's command table.
    static std::shared_ptr<MohModel> InstallIn(SimModule& sim);

    static constexpr size_t kParamWriteLength = 16;

    // Reply data of the image commands (type 0..2) and of the raw frame.
    void SetImage(int type, const Bytes& image);
    void SetFrame(const Bytes& frame);
    // Reply data of the sensor-parameter read (default C8 05 FF).
    void SetParamReply(const Bytes& data);

    // What the host did.
    std::vector<Bytes> ParamWrites() const;   // data of each 0x47
    std::vector<uint8_t> FrameModes() const;  // mode byte of each 0x22
    int calibrations() const;
    int aborts() const;

    // Answers one request; a peer other than the pty module (one connection
    // of a USB module peer) calls it directly.
    Reply Handle(const Request& request);

private:
    Bytes m_images[3];
    Bytes m_frame;
    Bytes m_paramReply{0xC8, 0x05, 0xFF};
    std::vector<Bytes> m_paramWrites;
    std::vector<uint8_t> m_frameModes;
    int m_calibrations = 0;
    int m_aborts = 0;
};

// The module a simulator plays, chosen when it starts.
enum class ModuleModel {
    MatchOnChip,    // FpModel
    MatchOnHost,    // MohModel with the device commands of the MOH modules
    MatchOnHost80,  // MohModel; the device answers the loader switch and takes its own clear guard
    SmartKey,       // FpModel behind the APDUs of the serial smart keys (SkfKey)
};

// Parses "moc", "moh", "moh80" or "skf".
bool ParseModuleModel(const std::string& name, ModuleModel* model);

// Device-management settings of a model: MatchOnHost80 answers FD and takes
// its own guard block with FE.
void ConfigureDevice(ModuleModel model, DevCommands& dev);

}  // namespace sim
}  // namespace qvtest
