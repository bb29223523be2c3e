#include "host/images/colour_plan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>

#include "host/images/pixel_rows.h"

namespace {

constexpr size_t MaxExactColours = 256;
constexpr size_t TableSlots = 1024; // open addressing for up to 256 colours
constexpr size_t RgbCells = 1 << 15;

uint32_t KeyOf(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
size_t SlotOf(uint32_t key) { return (key * 2654435761u) >> 22; } // 10 bits
size_t CellOf(const uint8_t* p) { return size_t(p[0] >> 3) << 10 | size_t(p[1] >> 3) << 5 | size_t(p[2] >> 3); }
Rgb RgbOf(uint32_t key) { return {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}; }
int Luma(const Rgb& c) { return 299 * c.Red + 587 * c.Green + 114 * c.Blue; }

// The distinct colours of an image while there are at most 256 of them.
class ColourSet {
public:
    ColourSet() : keys_(TableSlots, Empty) {}
    // False once the set has overflowed.
    bool Add(uint32_t key) {
        if (key == last_) return true;
        last_ = key;
        for (size_t slot = SlotOf(key);; slot = (slot + 1) % TableSlots) {
            if (keys_[slot] == key) return true;
            if (keys_[slot] == Empty) {
                if (colours_.size() == MaxExactColours) return false;
                keys_[slot] = key;
                colours_.push_back(RgbOf(key));
                return true;
            }
        }
    }
    std::vector<Rgb>& Colours() { return colours_; }

private:
    static constexpr uint32_t Empty = 0xFFFFFFFF;
    std::vector<uint32_t> keys_;
    std::vector<Rgb> colours_;
    uint32_t last_ = Empty;
};

struct Cell {
    uint64_t Count = 0;
    uint64_t Sum[3] = {0, 0, 0};
    uint32_t Id = 0;
    uint8_t Mean[3] = {0, 0, 0};
};

// Colour cells of the whole image: 5 bits a channel for RGB, every grey for
// grey sources.
struct Histogram {
    std::vector<Cell> Cells;
    void Add(size_t cell, const uint8_t* rgb) {
        Cell& c = Cells[cell];
        ++c.Count;
        c.Sum[0] += rgb[0];
        c.Sum[1] += rgb[1];
        c.Sum[2] += rgb[2];
    }
};

bool OneBitSafe(const std::vector<Rgb>& colours) {
    // The 2-colour map reads a component of 1 back as 255.
    return std::none_of(colours.begin(), colours.end(),
                        [](const Rgb& c) { return c.Red == 1 || c.Green == 1 || c.Blue == 1; });
}

void SortByLightness(std::vector<Rgb>& colours) {
    std::sort(colours.begin(), colours.end(), [](const Rgb& a, const Rgb& b) {
        const int la = Luma(a), lb = Luma(b);
        if (la != lb) return la < lb;
        return std::tie(a.Red, a.Green, a.Blue) < std::tie(b.Red, b.Green, b.Blue);
    });
}

std::vector<Rgb> PaddedPalette(std::vector<Rgb> colours, int32_t depth) {
    if (depth == 1 && colours.size() == 1) {
        // A second entry equal to the first would read back as black and white.
        colours.push_back(IsBlack(colours[0]) ? Rgb{255, 255, 255} : Rgb{0, 0, 0});
        SortByLightness(colours);
    }
    colours.resize(size_t(1) << depth, Rgb{0, 0, 0});
    return colours;
}

// Splits the cells into at most `colours` boxes, always cutting the box with
// the widest channel range at the median of its pixel count.
std::vector<Rgb> MedianCut(std::vector<Cell>& cells, size_t colours) {
    struct Box {
        size_t Begin, End;
        int Axis, Range;
    };
    const auto measure = [&](Box& box) {
        std::array<int, 3> low{255, 255, 255}, high{0, 0, 0};
        for (size_t i = box.Begin; i < box.End; ++i) {
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min<int>(low[a], cells[i].Mean[a]);
                high[a] = std::max<int>(high[a], cells[i].Mean[a]);
            }
        }
        box.Axis = 0;
        for (int a = 1; a < 3; ++a) {
            if (high[a] - low[a] > high[box.Axis] - low[box.Axis]) box.Axis = a;
        }
        box.Range = high[box.Axis] - low[box.Axis];
    };
    std::vector<Box> boxes{{0, cells.size(), 0, 0}};
    measure(boxes[0]);
    while (boxes.size() < colours) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return (a.End - a.Begin > 1 ? a.Range : -1) < (b.End - b.Begin > 1 ? b.Range : -1);
        });
        if (widest->End - widest->Begin < 2) break;
        Box box = *widest;
        std::sort(cells.begin() + long(box.Begin), cells.begin() + long(box.End),
                  [&](const Cell& a, const Cell& b) { return a.Mean[box.Axis] < b.Mean[box.Axis]; });
        uint64_t total = 0;
        for (size_t i = box.Begin; i < box.End; ++i) total += cells[i].Count;
        uint64_t running = 0;
        size_t cut = box.Begin + 1;
        for (size_t i = box.Begin; i + 1 < box.End; ++i) {
            running += cells[i].Count;
            cut = i + 1;
            if (running * 2 >= total) break;
        }
        Box first{box.Begin, cut, 0, 0}, second{cut, box.End, 0, 0};
        measure(first);
        measure(second);
        *widest = first;
        boxes.push_back(second);
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        uint64_t count = 0, sum[3] = {0, 0, 0};
        for (size_t i = box.Begin; i < box.End; ++i) {
            count += cells[i].Count;
            for (int a = 0; a < 3; ++a) sum[a] += cells[i].Sum[a];
        }
        const auto mean = [&](int a) { return uint8_t((sum[a] + count / 2) / count); };
        palette.push_back({mean(0), mean(1), mean(2)});
    }
    return palette;
}

std::vector<uint8_t> NearestEntries(const std::vector<Cell>& cells, size_t cellCount, const std::vector<Rgb>& palette) {
    std::vector<uint8_t> lookup(cellCount, 0);
    for (const Cell& cell : cells) {
        int best = 0;
        long bestDistance = -1;
        for (size_t i = 0; i < palette.size(); ++i) {
            const long dr = long(cell.Mean[0]) - palette[i].Red, dg = long(cell.Mean[1]) - palette[i].Green,
                       db = long(cell.Mean[2]) - palette[i].Blue;
            const long distance = dr * dr * 3 + dg * dg * 4 + db * db * 2;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = int(i);
            }
        }
        lookup[cell.Id] = uint8_t(best);
    }
    return lookup;
}

SavePlan ReducedPlan(int32_t depth, Histogram& histogram) {
    SavePlan plan;
    plan.Depth = depth;
    if (depth == 1) {
        plan.Method = Reduction::Dither;
        plan.Palette = {{0, 0, 0}, {255, 255, 255}};
        return plan;
    }
    plan.Method = Reduction::MedianCut;
    const size_t cellCount = histogram.Cells.size();
    std::vector<Cell> used;
    for (size_t i = 0; i < cellCount; ++i) {
        Cell cell = histogram.Cells[i];
        if (cell.Count == 0) continue;
        cell.Id = uint32_t(i);
        for (int a = 0; a < 3; ++a) cell.Mean[a] = uint8_t((cell.Sum[a] + cell.Count / 2) / cell.Count);
        used.push_back(cell);
    }
    std::vector<Rgb> palette = MedianCut(used, size_t(1) << depth);
    SortByLightness(palette);
    plan.Lookup = NearestEntries(used, cellCount, palette);
    plan.Palette = PaddedPalette(palette, depth);
    return plan;
}

SavePlan ExactPlan(int32_t depth, std::vector<Rgb> colours) {
    SavePlan plan;
    plan.Depth = depth;
    if (depth < 24) {
        SortByLightness(colours);
        plan.Palette = PaddedPalette(std::move(colours), depth);
    }
    return plan;
}

int32_t SmallestDepth(const std::vector<Rgb>& colours) {
    if (colours.size() <= 2 && OneBitSafe(colours)) return 1;
    if (colours.size() <= 16) return 4;
    return 8;
}

bool Holds(int32_t depth, const std::vector<Rgb>& colours) {
    return colours.size() <= (size_t(1) << depth) && (depth != 1 || OneBitSafe(colours));
}

} // namespace

SavePlan PlanSave(ImageSource& source, std::optional<int32_t> depth) {
    const SourceInfo& info = source.Info();
    if (depth == 24) return ExactPlan(24, {});
    if (info.Kind == SampleKind::Bilevel) return ExactPlan(depth.value_or(1), {{0, 0, 0}, {255, 255, 255}});

    const bool wantCells = depth == 4 || depth == 8;
    const bool grey = info.Kind == SampleKind::Grey;
    Histogram histogram;
    if (wantCells || grey) histogram.Cells.resize(grey ? 256 : RgbCells);
    ColourSet set;
    bool overflow = false;
    for (int32_t y = 0; y < info.Height; ++y) {
        const auto row = source.NextRow();
        if (grey) {
            for (int32_t x = 0; x < info.Width; ++x) {
                const uint8_t g = row[size_t(x)];
                const uint8_t rgb[3] = {g, g, g};
                histogram.Add(g, rgb);
            }
            continue;
        }
        for (int32_t x = 0; x < info.Width; ++x) {
            const uint8_t* p = row.data() + size_t(x) * 3;
            if (!overflow && !set.Add(KeyOf(p))) overflow = true;
            if (wantCells) histogram.Add(CellOf(p), p);
        }
        // More than 256 colours settle the default; only a palette to be
        // chosen needs the rest of the image.
        if (overflow && !wantCells) break;
    }
    if (grey) {
        for (size_t g = 0; g < 256; ++g) {
            if (histogram.Cells[g].Count > 0) set.Add(uint32_t(g) * 0x010101);
        }
    }
    std::vector<Rgb>& colours = set.Colours();
    if (!depth) return overflow ? ExactPlan(24, {}) : ExactPlan(SmallestDepth(colours), colours);
    if (!overflow && Holds(*depth, colours)) return ExactPlan(*depth, colours);
    return ReducedPlan(*depth, histogram);
}

RowConverter::RowConverter(const SavePlan& plan, const SourceInfo& info) : plan_(plan), info_(info) {
    if (plan.Depth == 24 || plan.Method == Reduction::Dither) {
        error_.assign(size_t(info.Width) + 2, 0);
        nextError_.assign(size_t(info.Width) + 2, 0);
        return;
    }
    if (plan.Method == Reduction::None) {
        colourKeys_.assign(TableSlots, 0xFFFFFFFF);
        colourIndex_.assign(TableSlots, 0);
        greyIndex_.assign(256, 0);
        // Later duplicates (padding) never shadow the first entry.
        for (size_t i = plan.Palette.size(); i-- > 0;) {
            const Rgb& c = plan.Palette[i];
            const uint32_t key = uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            size_t slot = SlotOf(key);
            while (colourKeys_[slot] != 0xFFFFFFFF && colourKeys_[slot] != key) slot = (slot + 1) % TableSlots;
            colourKeys_[slot] = key;
            colourIndex_[slot] = uint8_t(i);
            if (IsGrey(c)) greyIndex_[c.Red] = uint8_t(i);
        }
    }
}

uint8_t RowConverter::IndexOf(const uint8_t* p) const {
    if (plan_.Method == Reduction::MedianCut) return plan_.Lookup[info_.Kind == SampleKind::Grey ? *p : CellOf(p)];
    if (info_.Kind == SampleKind::Grey) return greyIndex_[*p];
    const uint32_t key = KeyOf(p);
    size_t slot = SlotOf(key);
    while (colourKeys_[slot] != key) {
        if (colourKeys_[slot] == 0xFFFFFFFF) return 0; // the file changed since it was planned
        slot = (slot + 1) % TableSlots;
    }
    return colourIndex_[slot];
}

void RowConverter::Dither(std::span<const uint8_t> source, uint8_t* out) {
    const int32_t width = info_.Width;
    std::fill(nextError_.begin(), nextError_.end(), 0);
    std::memset(out, 0, RowBytes(width, 1));
    for (int32_t x = 0; x < width; ++x) {
        int32_t value;
        if (info_.Kind == SampleKind::Grey) {
            value = source[size_t(x)] * 16;
        } else {
            const uint8_t* p = source.data() + size_t(x) * 3;
            value = (p[0] * 4899 + p[1] * 9617 + p[2] * 1868 + 512) >> 10; // luma, 16 x 8 bits
        }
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
        if (const int spare = int(bytes * 8 - size_t(width)); spare > 0) out[bytes - 1] &= uint8_t(0xFF << spare);
        return;
    }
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
        case 4: out[i >> 1] |= uint8_t((i & 1) ? index : index << 4); break;
        default: out[i] = index; break;
        }
    }
}
