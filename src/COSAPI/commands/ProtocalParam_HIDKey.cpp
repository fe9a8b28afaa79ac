/*
 * Gives the four HID key kinds their starting values: each public constructor delegates to the
 * protected one with its row from the table below, which copies that row into the fields.
 */
#include "COSAPI/commands/ProtocalParam_HIDKey.h"

#include <cstring>

namespace {
using Row = ProtocalParam_HIDKey::Defaults;
// Send prefix, receive prefix, tag enabled, tag, tag index, report size, trailing read.
constexpr Row kKey = {{'K', 'W', 'O', 'D'}, 4, {'K', 'W', 'O', 'D'}, 4, 1, 0xC0, 4, 64, 1};
constexpr Row kSKFKey = {{'K', 'W', 'O', 'D'}, 4, {'K', 'W', 'O', 'D'}, 4, 1, 0xD0, 4, 64, 1};
constexpr Row kRZ418 = {{'K', 'W', 'O', 'D'}, 4, {'K', 'W', 'O', 'D'}, 4, 1, 0xC0, 4, 64, 0};
constexpr Row kLegacyKey = {{0xF1}, 1, {0xF2}, 1, 0, 0x00, 0, 255, 1};
}  // namespace

ProtocalParam_HIDKey::ProtocalParam_HIDKey() : ProtocalParam_HIDKey(kKey) {}

// m_timeoutMs has no column and stays 0; memcpy copies only the row's prefix length, 1 or 4 bytes,
// and the rest of each 16-byte prefix stays zero from its initializer.
ProtocalParam_HIDKey::ProtocalParam_HIDKey(const Defaults& d)
    : m_sendPrefixLen(d.sendPrefixLen), m_recvPrefixLen(d.recvPrefixLen), m_tagIndex(d.tagIndex),
      m_tagEnabled(d.tagEnabled), m_tag(d.tag), m_reportSize(d.reportSize), m_trailingRead(d.trailingRead) {
    memcpy(m_sendPrefix, d.sendPrefix, d.sendPrefixLen);
    memcpy(m_recvPrefix, d.recvPrefix, d.recvPrefixLen);
}

ProtocalParam_HIDKey::~ProtocalParam_HIDKey() = default;

ProtocalParam_HIDSKFKey::ProtocalParam_HIDSKFKey() : ProtocalParam_HIDKey(kSKFKey) {}

ProtocalParam_RZ418::ProtocalParam_RZ418() : ProtocalParam_HIDKey(kRZ418) {}

ProtocalParam_HIDLegacyKey::ProtocalParam_HIDLegacyKey() : ProtocalParam_HIDKey(kLegacyKey) {}
