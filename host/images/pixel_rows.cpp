#include "host/images/pixel_rows.h"

#include <cstring>

RowExpander::RowExpander(const PageImage& page)
    : width_(page.Width), depth_(page.Depth), palette_(page.Palette),
      out_(static_cast<size_t>(page.Width) * 3 + 8) {}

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
    for (int32_t x = 0; x < width_; ++x) out_[static_cast<size_t>(x)] = palette_[IndexAt(row, depth_, x)].Red;
    return {out_.data(), static_cast<size_t>(width_)};
}

std::span<const uint8_t> RowExpander::Colour(std::span<const uint8_t> row) {
    const size_t bytes = static_cast<size_t>(width_) * 3;
    if (depth_ == 24) return row.first(bytes);
    uint8_t* out = out_.data();
    for (int32_t x = 0; x < width_; ++x, out += 3) {
        const Rgb& c = palette_[IndexAt(row, depth_, x)];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
    }
    return {out_.data(), bytes};
}
