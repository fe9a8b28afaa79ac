// Builder of a BIOS user table in the layout of /proc/bios_info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvtest {

class BiosTable {
public:
    static constexpr size_t kSize = 5152;
    static constexpr size_t kHeader = 32;
    static constexpr size_t kBlock = 512;
    static constexpr size_t kBlocks = 10;

    BiosTable();

    // Block i: user name (up to 32 bytes, not terminated at 32), finger id and
    // the present bit (bit 5 of byte 233; only read for blocks 3..9).
    BiosTable& SetUser(size_t block, const std::string& name, uint8_t bio_id, bool present = true);
    // Any byte of block i (offset inside the block).
    BiosTable& SetByte(size_t block, size_t offset, uint8_t value);

    const std::string& Bytes() const { return m_bytes; }
    // Writes the first size bytes (all by default).
    bool WriteTo(const std::string& path, size_t size = kSize) const;

private:
    std::string m_bytes;
};

}  // namespace qvtest
