/*
 * Builds a palette by splitting colour cells into boxes, then maps each cell to its nearest
 * palette entry. Boxes are index ranges into `cells`, which is sorted in place range by range; the
 * Id of a cell survives that and tells NearestEntries where its result goes. MedianCut needs at
 * least one cell and no zero Count, since the means divide by the count.
 */
#include "host/images/median_cut.h"

#include <algorithm>
#include <array>

std::vector<Rgb> MedianCut(std::vector<HistogramCell>& cells, size_t colours) {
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
        // A box of one cell ranks -1, below those that can be split. If one wins, nothing is left
        // to split and the palette stays shorter than `colours`.
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return (a.End - a.Begin > 1 ? a.Range : -1) < (b.End - b.Begin > 1 ? b.Range : -1);
        });
        if (widest->End - widest->Begin < 2) break;
        Box box = *widest;
        std::sort(cells.begin() + long(box.Begin), cells.begin() + long(box.End),
                  [&](const HistogramCell& a, const HistogramCell& b) { return a.Mean[box.Axis] < b.Mean[box.Axis]; });
        uint64_t total = 0;
        for (size_t i = box.Begin; i < box.End; ++i) total += cells[i].Count;
        uint64_t running = 0;
        size_t cut = box.Begin + 1;
        // Stops before the last cell so that both halves get at least one. Counts 5, 1, 1, 1 cut
        // after the first cell (10 >= 8); counts 1, 1, 1, 5 only reach 6 < 8 and cut after the
        // third.
        for (size_t i = box.Begin; i + 1 < box.End; ++i) {
            running += cells[i].Count;
            cut = i + 1;
            if (running * 2 >= total) break;
        }
        Box first{box.Begin, cut, 0, 0}, second{cut, box.End, 0, 0};
        measure(first);
        measure(second);
        *widest = first;
        // May reallocate and invalidate `widest`, so the first half is stored through it
        // beforehand.
        boxes.push_back(second);
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes) {
        uint64_t count = 0, sum[3] = {0, 0, 0};
        for (size_t i = box.Begin; i < box.End; ++i) {
            count += cells[i].Count;
            for (int a = 0; a < 3; ++a) sum[a] += cells[i].Sum[a];
        }
        // Half the count is added to round to nearest: a sum of 7 over 2 pixels gives (7 + 1) / 2
        // = 4.
        const auto mean = [&](int a) { return uint8_t((sum[a] + count / 2) / count); };
        palette.push_back({mean(0), mean(1), mean(2)});
    }
    return palette;
}

std::vector<uint8_t> NearestEntries(const std::vector<HistogramCell>& cells, size_t cellCount, const std::vector<Rgb>& palette) {
    std::vector<uint8_t> lookup(cellCount, 0);
    for (const HistogramCell& cell : cells) {
        int best = 0;
        long bestDistance = -1;
        for (size_t i = 0; i < palette.size(); ++i) {
            const long dr = long(cell.Mean[0]) - palette[i].Red, dg = long(cell.Mean[1]) - palette[i].Green,
                       db = long(cell.Mean[2]) - palette[i].Blue;
            // Green weighs most and blue least: being 2 off costs 12 in red, 16 in green and 8 in
            // blue. Equal distances keep the lower index.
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

