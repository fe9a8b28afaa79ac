/*
 * Builds a zero-filled BIOS user table image in memory: a 32-byte header, then 512-byte blocks
 * edited by chained SetUser and SetByte calls at offsets inside a block. WriteTo dumps a prefix of
 * the image to a file.
 */
#include "bios_table.h"

#include <algorithm>
#include <fstream>

namespace qvtest {

BiosTable::BiosTable() : m_bytes(kSize, '\0') {}

BiosTable& BiosTable::SetUser(size_t block, const std::string& name, uint8_t bio_id, bool present) {
    const size_t base = kHeader + block * kBlock;
    // The 32-byte name field is cleared first so a shorter name leaves nothing of an earlier one;
    // longer names are cut at 32.
    std::fill(m_bytes.begin() + base, m_bytes.begin() + base + 32, '\0');
    std::copy_n(name.begin(), std::min<size_t>(name.size(), 32), m_bytes.begin() + base);
    SetByte(block, 236, bio_id);
    // Only bit 5 of byte 233 changes; other flag bits stay.
    uint8_t flags = static_cast<uint8_t>(m_bytes[base + 233]);
    flags = present ? (flags | 0x20) : (flags & ~0x20);
    return SetByte(block, 233, flags);
}

BiosTable& BiosTable::SetByte(size_t block, size_t offset, uint8_t value) {
    m_bytes[kHeader + block * kBlock + offset] = static_cast<char>(value);
    return *this;
}

bool BiosTable::WriteTo(const std::string& path, size_t size) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A size past the image is capped at kSize.
    out.write(m_bytes.data(), static_cast<std::streamsize>(std::min(size, m_bytes.size())));
    return static_cast<bool>(out);
}

}  // namespace qvtest
