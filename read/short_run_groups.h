// What the vector decoders need to know of eight coded bytes from their
// count bytes alone: one entry for each 8-bit mask of count bytes. Photo
// content is mostly literals, runs of one (each value of 0xC0 or more is
// stored as such a pair) and runs of two or three; a group of eight coded
// bytes whose runs make 1 to 15 copies is decoded by two shuffles (see
// ExpandGroupSsse3 in read/rle_decode.cpp), and these entries spare it
// working out which byte plays which part. A table per 16 bytes would take
// a megabyte.
#ifndef PCXFILTER_READ_SHORT_RUN_GROUPS_H
#define PCXFILTER_READ_SHORT_RUN_GROUPS_H

#include <array>
#include <cstdint>

#include "format/run_length.h"

constexpr uint32_t ShortRunGroup = 8;

// The words are little-endian: byte k of the group in bits 8k to 8k + 7.
struct ShortRunGroupBytes {
    uint8_t Tokens[8]; // the places of the bytes that are no count byte, in order; then 0
    uint64_t Kept;     // 0xFF at each byte that is no count byte
    uint64_t Values;   // RunCountMask at each byte after a count byte
    uint64_t Literals; // 0x01 at each byte that is neither
};

constexpr std::array<ShortRunGroupBytes, 256> MakeShortRunGroups() {
    std::array<ShortRunGroupBytes, 256> table{};
    for (uint32_t mask = 0; mask < 256; ++mask) {
        ShortRunGroupBytes& g = table[mask];
        uint8_t kept = 0;
        for (uint32_t i = 0; i < ShortRunGroup; ++i) {
            const bool count = (mask >> i & 1) != 0;
            const bool value = i > 0 && (mask >> (i - 1) & 1) != 0;
            if (!count) {
                g.Tokens[kept++] = static_cast<uint8_t>(i);
                g.Kept |= uint64_t{0xFF} << (8 * i);
            }
            if (value) g.Values |= uint64_t{RunCountMask} << (8 * i);
            if (!count && !value) g.Literals |= uint64_t{0x01} << (8 * i);
        }
    }
    return table;
}

inline constexpr std::array<ShortRunGroupBytes, 256> ShortRunGroups = MakeShortRunGroups();

#endif
