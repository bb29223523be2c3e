#include "host/images/colour_plan.h"

#include <algorithm>
#include <tuple>

#include "host/images/colour_keys.h"
#include "host/images/median_cut.h"

namespace {

constexpr size_t MaxExactColours = 256;

Rgb RgbOf(uint32_t key) { return {uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)}; }
int Luma(const Rgb& c) { return 299 * c.Red + 587 * c.Green + 114 * c.Blue; }

// The distinct colours of an image while there are at most 256 of them.
class ColourSet {
public:
    ColourSet() : keys_(ColourSlots, EmptyColourKey) {}
    // False once the set has overflowed.
    bool Add(uint32_t key) {
        if (key == last_) return true;
        last_ = key;
        for (size_t slot = ColourSlot(key);; slot = (slot + 1) % ColourSlots) {
            if (keys_[slot] == key) return true;
            if (keys_[slot] == EmptyColourKey) {
                if (colours_.size() == MaxExactColours) return false;
                keys_[slot] = key;
                colours_.push_back(RgbOf(key));
                return true;
            }
        }
    }
    std::vector<Rgb>& Colours() { return colours_; }

private:
    std::vector<uint32_t> keys_;
    std::vector<Rgb> colours_;
    uint32_t last_ = EmptyColourKey;
};

// Colour cells of the whole image: 5 bits a channel for RGB, every grey for
// grey sources.
struct Histogram {
    std::vector<HistogramCell> Cells;
    void Add(size_t cell, const uint8_t* rgb) {
        HistogramCell& c = Cells[cell];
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
    std::vector<HistogramCell> used;
    for (size_t i = 0; i < cellCount; ++i) {
        HistogramCell cell = histogram.Cells[i];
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

// The smallest depth that holds the colours exactly and that common readers
// show right: most of them show every 1-bit page in black and white,
// whatever its colour map says, so two other colours take 8 bits, which
// every one of them reads (some refuse 4 bits, but none misreads it).
int32_t DefaultDepth(const std::vector<Rgb>& colours) {
    if (colours.size() <= 2) return IsBlackAndWhite(colours) ? 1 : 8;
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
    if (wantCells || grey) histogram.Cells.resize(grey ? 256 : ColourCells);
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
            if (!overflow && !set.Add(ColourKey(p))) overflow = true;
            if (wantCells) histogram.Add(ColourCell(p), p);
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
    if (!depth) return overflow ? ExactPlan(24, {}) : ExactPlan(DefaultDepth(colours), colours);
    if (!overflow && Holds(*depth, colours)) return ExactPlan(*depth, colours);
    return ReducedPlan(*depth, histogram);
}
