// Storage area of the simulated module: 64-byte records, the record of slot
// s at byte s x 64, read with 0xA6 and written with 0xA5 (offset and length,
// high byte first, the write's bytes after them). In the match-on-chip model
// 0xA5 is the line calibration; the mode chooses which meaning the module
// gives it. Without a storage area both commands answer FC (COMMAND_INVALID).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "simmodule/sim_module.h"

namespace qvtest {
namespace sim {

enum : uint8_t {
    CMD_STORAGE_WRITE = 0xA5,
    CMD_STORAGE_READ = 0xA6,
};

class StorageArea {
public:
    enum class Mode {
        Storage,      // A6 reads, A5 writes the storage area
        Calibration,  // A5 is the handler installed before (line calibration); A6 answers FC
        None,         // no storage area: both answer FC
    };

    static constexpr size_t kRecordSize = 64;
    static constexpr size_t kSize = 0x20000;  // any 16-bit offset plus any 16-bit length

    // Registers A5 and A6 in the module's command table, in storage mode.
    // Install device management's commands first: A5 is shared with them.
    static std::shared_ptr<StorageArea> InstallIn(SimModule& sim);

    void SetMode(Mode mode);
    Mode mode() const;

    // The 64 bytes of slot's record, and planting them.
    Bytes Record(size_t slot) const;
    void SetRecord(size_t slot, const Bytes& record);
    // Bytes at an offset, as A6 would read them.
    Bytes Read(size_t offset, size_t length) const;
    // The next read replies only this many bytes of its range.
    void ShortenNextRead(size_t bytes);

    int reads() const;
    int writes() const;

private:
    Reply Handle(State& state, const Request& request);

    mutable std::mutex m_mutex;
    Mode m_mode = Mode::Storage;
    Bytes m_area = Bytes(kSize, 0xFF);  // erased: no record belongs to its slot
    SimModule::Handler m_before;
    bool m_shorten = false;
    size_t m_shortLen = 0;
    int m_reads = 0;
    int m_writes = 0;
};

}  // namespace sim
}  // namespace qvtest
