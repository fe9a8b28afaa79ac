// Parameter blocks of the sector senders: plain records that the caller fills
// and the sender hands through to the framer. The two blocks share one part;
// the Tulm block adds the flag that makes a read ask for the expected length.
#pragma once

#include <cstdint>

// Bytes of one sector.
constexpr uint64_t SECTOR_LEN = 512;

struct ProtocalParam_Sector {
    uint8_t m_raw = 0;                     // Ostrel data travel as they are, and a reply is delivered whole
    uint64_t m_expectedLen = 0;            // bytes a read asks for
    const unsigned char* m_cdb = nullptr;  // SCSI command block, not owned
    uint64_t m_cdbLen = 0;
    uint8_t m_direction = 0;  // set by the sender: 1 while writing, 0 while reading
};

struct ProtocalParam_ReriVuda : ProtocalParam_Sector {};

struct ProtocalParam_Tulm : ProtocalParam_Sector {
    uint8_t m_useExpectedLen = 0;  // zero: a read asks for one sector
};

// Bytes a read asks for under each block.
inline uint64_t SectorReadLength(const ProtocalParam_ReriVuda& p) {
    return p.m_expectedLen;
}
inline uint64_t SectorReadLength(const ProtocalParam_Tulm& p) {
    return p.m_useExpectedLen != 0 ? p.m_expectedLen : SECTOR_LEN;
}

// Makes a read ask for length bytes.
inline void SectorAskLength(ProtocalParam_ReriVuda& p, uint64_t length) {
    p.m_expectedLen = length;
}
inline void SectorAskLength(ProtocalParam_Tulm& p, uint64_t length) {
    p.m_useExpectedLen = 1;
    p.m_expectedLen = length;
}

// The read of a combined exchange: one sector under the ReriVuda block; the
// caller's length rule under the Tulm block.
inline void SectorCommandRead(ProtocalParam_ReriVuda& p) {
    p.m_expectedLen = SECTOR_LEN;
}
inline void SectorCommandRead(ProtocalParam_Tulm&) {}
