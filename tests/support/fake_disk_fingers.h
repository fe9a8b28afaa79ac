// The fingerprint and PIN side of a fingerprint disk played by a FakeDisk:
// enrolled slots, their name entries, the verification outcome and the PIN,
// answering the Ostrel commands through the disk's command handlers:
//   01 enrol (no data: the disk picks the lowest free slot; one byte: that
//      slot), 02 verify, 03 delete (no data: all; one byte: that slot),
//   04 abort, 05 list (one byte per slot), 07 calibrate,
//   51 state (low nibble 0: the finger in the high nibble, 1: the PIN type),
//   52 PIN information, 53 verify PIN, 54 change PIN, 58 reload PIN,
//   56 / 57 read / write a 33-byte name entry at offset slot x 33.
// A PIN command's data begin with the PIN type when typeLeads is set.
// Tests change the public state between calls or replace a handler.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "fake_disk.h"

namespace qvtest {

class DiskFingers {
public:
    using Bytes = disk::Bytes;

    explicit DiskFingers(FakeDisk& disk, bool typeLeads = false);

    std::set<uint8_t> slots;            // enrolled
    std::map<uint64_t, Bytes> names;    // name entries by slot
    std::set<uint8_t> verifiedFingers;  // 51 with low nibble 0 answers 00 for these, else 0D
    uint8_t enrollStatus = 0x00;        // status of the enrolment's pending reply (00: the slot is enrolled)
    uint8_t verifyStatus = 0x00;        // status of the verification's pending reply
    Bytes matched;                      // its field: the matched slots
    Bytes pin = {'1', '2', '3', '4'};
    std::set<uint8_t> verifiedPins;  // PIN types verified
    Bytes pinInfo = {0x00, 0x05};    // field of 52: init byte, retries

private:
    FakeDisk::Reply Pin(const disk::Request& request, uint8_t cmd);

    bool m_typeLeads;
};

}  // namespace qvtest
