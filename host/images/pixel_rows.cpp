#include "host/images/pixel_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Expands every byte of a row through a table whose entry for a byte holds
// its pixels' Used output bytes: one lookup and one fixed-size copy a byte.
// Copying a little more than Used (a whole word) is cheaper; the spare bytes
// land where the next byte's pixels go, or on the output's slack.
template <size_t Used, size_t Copy, size_t TableStride>
void ExpandBytes(const uint8_t* row, size_t bytes, const uint8_t* table, uint8_t* out) {
    static_assert(Used <= Copy && Copy <= TableStride);
    for (size_t i = 0; i < bytes; ++i, out += Used) std::memcpy(out, table + size_t(row[i]) * TableStride, Copy);
}

// An 8-bit row two indices at a time: their colours, whose entries are
// zero past the third byte, joined into one word make one store of eight
// bytes in place of two of four, which is what limits the loop.
template <size_t TableStride>
void ExpandIndexPairs(const uint8_t* row, size_t bytes, const uint8_t* table, uint8_t* out) {
    static_assert(TableStride >= 4);
    size_t i = 0;
    if constexpr (std::endian::native != std::endian::little) return ExpandBytes<3, 4, TableStride>(row, bytes, table, out);
    for (; i + 2 <= bytes; i += 2, out += 6) {
        uint32_t first, second;
        std::memcpy(&first, table + size_t(row[i]) * TableStride, 4);
        std::memcpy(&second, table + size_t(row[i + 1]) * TableStride, 4);
        const uint64_t both = first | uint64_t{second} << 24;
        std::memcpy(out, &both, 8);
    }
    ExpandBytes<3, 4, TableStride>(row + i, bytes - i, table, out);
}

} // namespace

RowExpander::RowExpander(const PageImage& page)
    : width_(page.Width), depth_(page.Depth), palette_(page.Palette) {
    const size_t rowBytes = RowBytes(page.Width, page.Depth);
    if (depth_ == 24) {
        out_.resize(rowBytes + 8);
        return;
    }
    // The last byte's unused pixels are expanded too, past the row's end.
    const size_t pixelsPerByte = size_t(8 / depth_);
    out_.resize(rowBytes * pixelsPerByte * 3 + ColourStride);
    colourTable_.assign(256 * ColourStride, 0);
    greyTable_.assign(256 * GreyStride, 0);
    const uint8_t mask = uint8_t((1u << depth_) - 1);
    for (size_t b = 0; b < 256; ++b) {
        uint8_t* colour = &colourTable_[b * ColourStride];
        uint8_t* grey = &greyTable_[b * GreyStride];
        for (size_t p = 0; p < pixelsPerByte; ++p) {
            const size_t index = (b >> (8 - depth_ * int(p + 1))) & mask;
            // A palette shorter than the depth leaves its missing entries black.
            const Rgb c = index < palette_.size() ? palette_[index] : Rgb{0, 0, 0};
            colour[p * 3] = c.Red;
            colour[p * 3 + 1] = c.Green;
            colour[p * 3 + 2] = c.Blue;
            grey[p] = c.Red;
        }
    }
}

std::span<const uint8_t> RowExpander::Packed(std::span<const uint8_t> row, bool invert) {
    const size_t bytes = RowBytes(width_, 1);
    for (size_t i = 0; i < bytes; ++i) out_[i] = invert ? static_cast<uint8_t>(~row[i]) : row[i];
    if (const int spare = static_cast<int>(bytes * 8 - static_cast<size_t>(width_)); spare > 0) {
        out_[bytes - 1] &= static_cast<uint8_t>(0xFF << spare);
    }
    return {out_.data(), bytes};
}

std::span<const uint8_t> RowExpander::BlackIsOne(std::span<const uint8_t> row, bool rowBlackIsOne) {
    return Packed(row, !rowBlackIsOne);
}

std::span<const uint8_t> RowExpander::WhiteIsOne(std::span<const uint8_t> row, bool rowBlackIsOne) {
    return Packed(row, rowBlackIsOne);
}

std::span<const uint8_t> RowExpander::BilevelBytes(std::span<const uint8_t> row, bool rowBlackIsOne) {
    const uint8_t flip = rowBlackIsOne ? 1 : 0;
    for (int32_t x = 0; x < width_; ++x) out_[static_cast<size_t>(x)] = IndexAt(row, 1, x) ^ flip;
    return {out_.data(), static_cast<size_t>(width_)};
}

std::span<const uint8_t> RowExpander::Grey(std::span<const uint8_t> row) {
    const size_t bytes = std::min(row.size(), RowBytes(width_, depth_));
    switch (depth_) {
    case 1: ExpandBytes<8, 8, GreyStride>(row.data(), bytes, greyTable_.data(), out_.data()); break;
    case 4: ExpandBytes<2, 2, GreyStride>(row.data(), bytes, greyTable_.data(), out_.data()); break;
    default: ExpandBytes<1, 1, GreyStride>(row.data(), bytes, greyTable_.data(), out_.data()); break;
    }
    return {out_.data(), static_cast<size_t>(width_)};
}

std::span<const uint8_t> RowExpander::Colour(std::span<const uint8_t> row) {
    const size_t bytes = static_cast<size_t>(width_) * 3;
    if (depth_ == 24) return row.first(bytes);
    const size_t coded = std::min(row.size(), RowBytes(width_, depth_));
    switch (depth_) {
    case 1: ExpandBytes<24, 24, ColourStride>(row.data(), coded, colourTable_.data(), out_.data()); break;
    case 4: ExpandBytes<6, 8, ColourStride>(row.data(), coded, colourTable_.data(), out_.data()); break;
    default: ExpandIndexPairs<ColourStride>(row.data(), coded, colourTable_.data(), out_.data()); break;
    }
    return {out_.data(), bytes};
}
