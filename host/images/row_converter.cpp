/*
 * Converts a source row in one of four ways: copying or widening to 24 bits, error diffusion to 1
 * bit, copying packed bits, or looking up an index for each pixel and packing it. The constructor
 * prepares what the plan's method needs, either error rows or exact colour tables, and Convert
 * picks the path. Diffusion carries state from one row to the next, so rows must come from top to
 * bottom, each once, with one converter per page.
 */
#include "host/images/row_converter.h"

#include <algorithm>
#include <cstring>

#include "host/images/colour_keys.h"
#include "host/images/pixel_rows.h"

// Keeps a reference to the plan but a copy of the info, so the plan must outlive the converter.
RowConverter::RowConverter(const SavePlan& plan, const SourceInfo& info) : plan_(plan), info_(info) {
    if (plan.Depth == 24 || plan.Method == Reduction::Dither) {
        // One extra cell at each end takes the error that falls off the row, so Dither needs no
        // edge checks. Pixel x owns cell x + 1.
        error_.assign(size_t(info.Width) + 2, 0);
        nextError_.assign(size_t(info.Width) + 2, 0);
        return;
    }
    if (plan.Method == Reduction::None) {
        colourKeys_.assign(ColourSlots, EmptyColourKey);
        colourIndex_.assign(ColourSlots, 0);
        greyIndex_.assign(256, 0);
        // Later duplicates (padding) never shadow the first entry.
        for (size_t i = plan.Palette.size(); i-- > 0;) {
            const Rgb& c = plan.Palette[i];
            const uint32_t key = ColourKey(c);
            // Linear probing that wraps at the end. IndexOf must walk the slots in the same way to
            // find what is stored here.
            size_t slot = ColourSlot(key);
            while (colourKeys_[slot] != EmptyColourKey && colourKeys_[slot] != key) slot = (slot + 1) % ColourSlots;
            colourKeys_[slot] = key;
            colourIndex_[slot] = uint8_t(i);
            if (IsGrey(c)) greyIndex_[c.Red] = uint8_t(i);
        }
    }
}

uint8_t RowConverter::IndexOf(const uint8_t* p) const {
    if (plan_.Method == Reduction::MedianCut) return plan_.Lookup[info_.Kind == SampleKind::Grey ? *p : ColourCell(p)];
    if (info_.Kind == SampleKind::Grey) return greyIndex_[*p];
    const uint32_t key = ColourKey(p);
    size_t slot = ColourSlot(key);
    while (colourKeys_[slot] != key) {
        if (colourKeys_[slot] == EmptyColourKey) return 0; // the file changed since it was planned
        slot = (slot + 1) % ColourSlots;
    }
    return colourIndex_[slot];
}

void RowConverter::Dither(std::span<const uint8_t> source, uint8_t* out) {
    const int32_t width = info_.Width;
    // Only the row below starts from zero; error_ still holds what the previous row passed down.
    std::fill(nextError_.begin(), nextError_.end(), 0);
    std::memset(out, 0, RowBytes(width, 1));
    for (int32_t x = 0; x < width; ++x) {
        int32_t value;
        if (info_.Kind == SampleKind::Grey) {
            value = source[size_t(x)] * 16;
        } else {
            const uint8_t* p = source.data() + size_t(x) * 3;
            // The weights add up to 16384, so the shift by 10 leaves 16 times the grey value:
            // white gives 4080, the same as 255 * 16.
            value = (p[0] * 4899 + p[1] * 9617 + p[2] * 1868 + 512) >> 10; // luma, 16 x 8 bits
        }
        // The cells hold sixteenths, divided only here. Grey 100 is 1600, below 2048, so it turns
        // black with e = 1600; its right neighbour gains 1600 * 7 / 16 = 700, and another 100
        // there reaches 2300 and turns white.
        const int32_t wanted = value + error_[size_t(x) + 1] / 16;
        const int32_t chosen = wanted >= 128 * 16 ? 255 * 16 : 0;
        if (chosen != 0) out[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        const int32_t e = wanted - chosen;
        error_[size_t(x) + 2] += e * 7;
        nextError_[size_t(x)] += e * 3;
        nextError_[size_t(x) + 1] += e * 5;
        nextError_[size_t(x) + 2] += e;
    }
    error_.swap(nextError_);
}

void RowConverter::Convert(std::span<const uint8_t> source, uint8_t* out) {
    const int32_t width = info_.Width;
    const SampleKind kind = info_.Kind;
    if (plan_.Depth == 24) {
        if (kind == SampleKind::Rgb) {
            std::memcpy(out, source.data(), size_t(width) * 3);
            return;
        }
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const uint8_t v = kind == SampleKind::Grey ? source[size_t(x)] : (IndexAt(source, 1, x) ? 255 : 0);
            out[0] = out[1] = out[2] = v;
        }
        return;
    }
    if (plan_.Method == Reduction::Dither && kind != SampleKind::Bilevel) return Dither(source, out);
    if (kind == SampleKind::Bilevel && plan_.Depth == 1) {
        // Palette black, white: the bits are the indices already.
        const size_t bytes = RowBytes(width, 1);
        std::memcpy(out, source.data(), bytes);
        // Clears pad bits the source may have set. For a width of 10, 6 bits are spare and the
        // mask 0xC0 keeps the top two.
        if (const int spare = int(bytes * 8 - size_t(width)); spare > 0) out[bytes - 1] &= uint8_t(0xFF << spare);
        return;
    }
    // The packing below only ORs bits in, so the row must start at zero.
    std::memset(out, 0, RowBytes(width, plan_.Depth));
    for (int32_t x = 0; x < width; ++x) {
        uint8_t index;
        if (kind == SampleKind::Bilevel) {
            index = IndexAt(source, 1, x);
        } else {
            index = IndexOf(source.data() + size_t(x) * (kind == SampleKind::Rgb ? 3 : 1));
        }
        const auto i = size_t(x);
        switch (plan_.Depth) {
        case 1: out[i >> 3] |= uint8_t(index << (7 - (i & 7))); break;
        // Even pixels take the high half of the byte: pixel 5 lands in the low half of out[2].
        case 4: out[i >> 1] |= uint8_t((i & 1) ? index : index << 4); break;
        default: out[i] = index; break;
        }
    }
}
