/*
 * Match-on-host sensor model. InstallIn registers Handle for the command codes in kMohCommands.
 * Handle answers each request from data that tests set beforehand through SetImage, SetFrame and
 * SetParamReply. Handle also records what the host did: frame mode bytes, parameter writes,
 * calibrations and aborts, which tests read back through the accessors. Setters and accessors go
 * through Locked, while Handle holds m_mutex for the whole request. ParseModuleModel and
 * ConfigureDevice turn a model name into the device-management settings a simulator starts with.
 */
#include "simmodule/moh_commands.h"

#include "COSAPI/device/SerialFPModuleDefaults.h"
#include "simmodule/dev_commands.h"

namespace qvtest {
namespace sim {

namespace {

// The codes this model answers; the three image codes are CMD_SENSOR_IMAGE0 and the two after it,
// 0x43 to 0x45.
const uint8_t kMohCommands[] = {CMD_RAW_FRAME,          CMD_SENSOR_CALIBRATE,  CMD_SENSOR_IMAGE0,
                             CMD_SENSOR_IMAGE0 + 1,  CMD_SENSOR_IMAGE0 + 2, CMD_SENSOR_PARAM_READ,
                             CMD_SENSOR_PARAM_WRITE, CMD_SENSOR_ABORT};

}  // namespace

std::shared_ptr<MohModel> MohModel::InstallIn(SimModule& sim) {
    return InstallModel<MohModel>(sim, kMohCommands);
}

void MohModel::SetImage(int type, const Bytes& image) {
    Locked([&] {
        // Types outside 0..2 are ignored without notice, so m_images is never indexed out of
        // range.
        if (type >= 0 && type < 3) m_images[type] = image;
    });
}

void MohModel::SetFrame(const Bytes& frame) {
    Locked([&] { m_frame = frame; });
}

void MohModel::SetParamReply(const Bytes& data) {
    Locked([&] { m_paramReply = data; });
}

std::vector<Bytes> MohModel::ParamWrites() const {
    return Locked([&] { return m_paramWrites; });
}

std::vector<uint8_t> MohModel::FrameModes() const {
    return Locked([&] { return m_frameModes; });
}

int MohModel::calibrations() const {
    return Locked([&] { return m_calibrations; });
}

int MohModel::aborts() const {
    return Locked([&] { return m_aborts; });
}

Reply MohModel::Handle(const Request& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t failure = 0;
    // A failure queued for this command wins before any length check or recording, so a failed
    // request leaves the counters and logs untouched.
    if (TakeFailure(request.cmd, &failure)) return Reply::Status(failure);
    const Bytes& d = request.data;
    switch (request.cmd) {
    // The request must carry exactly one mode byte, which is logged before the preset frame is
    // returned.
    case CMD_RAW_FRAME:
        if (d.size() != 1) return Reply::Status(STATUS_COMMAND_INVALID);
        m_frameModes.push_back(d[0]);
        return Reply::Ok(m_frame);
    case CMD_SENSOR_CALIBRATE: m_calibrations++; return Reply::Ok();
    case CMD_SENSOR_IMAGE0:
    case CMD_SENSOR_IMAGE0 + 1:
    case CMD_SENSOR_IMAGE0 + 2:
        if (!d.empty()) return Reply::Status(STATUS_COMMAND_INVALID);
        // The code picks the image slot, so 0x44 minus 0x43 gives type 1; image requests must
        // carry no data.
        return Reply::Ok(m_images[request.cmd - CMD_SENSOR_IMAGE0]);
    case CMD_SENSOR_PARAM_READ: return Reply::Ok(m_paramReply);
    case CMD_SENSOR_PARAM_WRITE:
        // Only 16-byte writes are recorded; any other length is refused and not logged.
        if (d.size() != kParamWriteLength) return Reply::Status(STATUS_COMMAND_INVALID);
        m_paramWrites.push_back(d);
        return Reply::Ok();
    case CMD_SENSOR_ABORT: m_aborts++; return Reply::Ok();
    default: return Reply::Status(STATUS_COMMAND_INVALID);
    }
}

// On an unknown name returns false and leaves *model unchanged.
bool ParseModuleModel(const std::string& name, ModuleModel* model) {
    if (name == "moc") *model = ModuleModel::MatchOnChip;
    else if (name == "moh") *model = ModuleModel::MatchOnHost;
    else if (name == "moh80") *model = ModuleModel::MatchOnHost80;
    else if (name == "skf") *model = ModuleModel::SmartKey;
    else return false;
    return true;
}

void ConfigureDevice(ModuleModel model, DevCommands& dev) {
    // Both fields are set for every model, so a model other than MatchOnHost80 clears any loader
    // answer or guard left by an earlier call.
    const bool moh80 = model == ModuleModel::MatchOnHost80;
    // The guard bytes are copied from the library's default array, with sizeof giving the length.
    const Bytes guard80(SerialFPModuleDefaults::kClearGuardMOH80,
                        SerialFPModuleDefaults::kClearGuardMOH80 + sizeof(SerialFPModuleDefaults::kClearGuardMOH80));
    dev.Update([&](DevState& d) {
        d.answersToLoader = moh80;
        d.clearGuard = moh80 ? guard80 : Bytes();
    });
}

}  // namespace sim
}  // namespace qvtest
