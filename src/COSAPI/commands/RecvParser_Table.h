// Table lookup shared by the reply parsers: a status byte and its COS code.
#pragma once

#include <cstddef>
#include <cstdint>

struct RecvParserEntry {
    uint8_t status;
    uint32_t code;
};

inline uint32_t RecvParser_Lookup(const RecvParserEntry* table, size_t count, uint8_t status, uint32_t otherwise) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].status == status) return table[i].code;
    return otherwise;
}

template <size_t N>
inline uint32_t RecvParser_Lookup(const RecvParserEntry (&table)[N], uint8_t status, uint32_t otherwise) {
    return RecvParser_Lookup(table, N, status, otherwise);
}

// One row of a two-level table: the first byte selects a table for the second.
struct RecvParserRow {
    uint8_t first;
    const RecvParserEntry* table;  // null: every second byte gives `otherwise`
    size_t count;
    uint32_t otherwise;
};

#define RECVPARSER_ROW(first, table, otherwise)                                                                        \
    { first, table, sizeof(table) / sizeof((table)[0]), otherwise }
#define RECVPARSER_ANY(first, code)                                                                                    \
    { first, nullptr, 0, code }
