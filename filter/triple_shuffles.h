// Sixteen pixels of three bytes fill three 16-byte pieces of a row: channel
// c of pixel i is byte 3i + c of the row. Byte shuffles move each channel's
// 16 bytes into the pieces when planes are merged, and back out when a row
// is split, with the masks built here from that one rule.
#ifndef PCXFILTER_FILTER_TRIPLE_SHUFFLES_H
#define PCXFILTER_FILTER_TRIPLE_SHUFFLES_H

#include <array>
#include <cstdint>

#include "filter/line_kernels.h"

#if PCX_KERNELS_SSSE3
#include <immintrin.h>

using ShuffleMask = std::array<int8_t, 16>;
using TripleShuffles = std::array<std::array<ShuffleMask, 3>, 3>;

enum class Gather { PieceFromChannel, ChannelFromPiece };

// The mask that gathers, for piece `piece` and channel `channel`, the bytes
// of the piece from the channel's 16, or the channel's 16 from the piece.
// Bytes the other side does not hold get a top bit, which shuffles to 0.
constexpr ShuffleMask TripleShuffle(int piece, int channel, Gather gather) {
    ShuffleMask mask{};
    mask.fill(-128);
    for (int pixel = 0; pixel < 16; ++pixel) {
        const int k = 3 * pixel + channel - 16 * piece;
        if (k < 0 || k >= 16) continue;
        if (gather == Gather::PieceFromChannel) {
            mask[k] = static_cast<int8_t>(pixel);
        } else {
            mask[pixel] = static_cast<int8_t>(k);
        }
    }
    return mask;
}

// Merging makes a piece at a time: [piece][channel]. Splitting makes a
// channel at a time: [channel][piece].
constexpr TripleShuffles MakeTripleShuffles(Gather gather) {
    TripleShuffles masks{};
    for (int piece = 0; piece < 3; ++piece) {
        for (int channel = 0; channel < 3; ++channel) {
            ShuffleMask& mask = gather == Gather::PieceFromChannel ? masks[piece][channel] : masks[channel][piece];
            mask = TripleShuffle(piece, channel, gather);
        }
    }
    return masks;
}

inline constexpr TripleShuffles MergeShuffles = MakeTripleShuffles(Gather::PieceFromChannel);
inline constexpr TripleShuffles SplitShuffles = MakeTripleShuffles(Gather::ChannelFromPiece);

PCX_TARGET_SSSE3 inline __m128i LoadShuffle(const ShuffleMask& mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}
#endif

#endif
