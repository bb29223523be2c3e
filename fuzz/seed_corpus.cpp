/*
 * Builds small PCX pages and DCX files in memory and puts in front of each the control bytes its
 * fuzz target reads first. A page grows from a shape and a number: header, pixel bytes, run-length
 * or plain data, and at times a closing palette. Pages may then be joined behind a DCX directory.
 * The load seeds pair a list of named files with two sets of control bytes and add cases for host
 * storage and early stops, while the append seeds use a shorter prefix of their own. Pixel bytes
 * follow a fixed sequence started by the number, so a replay meets the same page again.
 */
#include "seed_corpus.h"

#include <cstddef>

#include "write/rle_encode.h"

namespace fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first. Both bytes must already exist in `b`, and bits above the lowest 16 are dropped.
void Le16(Bytes& b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Run-length codes `in` as one stream with the module's coder; callers code
// plane lines one at a time, or a whole page at once so that runs cross line
// and plane ends.
void Rle(const Bytes& in, Bytes& out) {
    const size_t at = out.size();
    // The coder writes through a bare pointer, so the worst case is reserved first; the second
    // resize then cuts the vector to the bytes really written. What `out` held before stays in
    // front, which lets a page's lines follow its header.
    out.resize(at + RleWorstCaseBytes(in.size()));
    out.resize(at + RleCodeLine(in.data(), static_cast<uint32_t>(in.size()), out.data() + at));
}

// The seeds fill this by position, so the order of the fields is fixed: one inserted in the middle
// would shift the meaning of lists such as {1, 8, 9, 6, 5, 1, false, true}.
struct PageShape {
    int planes;
    int bitsPerPlane;
    int width;
    int height;
    int version = 5;
    int encoding = 1;
    bool runsAcrossLines = false; // code the whole page as one stream
    bool trailingPalette = false;
    int bytesPerLine = 0;         // 0: the even count the pixels need
};

Bytes Page(const PageShape& s, uint32_t seed) {
    Bytes page(128);
    page[0] = 10;
    page[1] = static_cast<uint8_t>(s.version);
    page[2] = static_cast<uint8_t>(s.encoding);
    page[3] = static_cast<uint8_t>(s.bitsPerPlane);
    // The header holds the last column and row, not the counts: a width of 37 is stored as 36. The
    // first column and row, at bytes 4 to 7, stay zero.
    Le16(page, 8, s.width - 1);
    Le16(page, 10, s.height - 1);
    Le16(page, 12, 72);
    Le16(page, 14, 72);
    for (int i = 0; i < 48; ++i) page[16 + i] = static_cast<uint8_t>(i * 37 + seed);
    page[65] = static_cast<uint8_t>(s.planes);
    // Bits are rounded up to bytes, then to an even count: 37 pixels of 1 bit take 5 bytes and
    // become 6, while 13 pixels of 2 bits take 4 and stay 4.
    const int bpl = s.bytesPerLine ? s.bytesPerLine : ((s.width * s.bitsPerPlane + 7) / 8 + 1) & ~1;
    Le16(page, 66, bpl);
    Le16(page, 68, 1);

    Bytes raw;
    uint32_t state = seed;
    for (int y = 0; y < s.height; ++y) {
        for (int p = 0; p < s.planes; ++p) {
            // Of every 15 bytes the first five are equal and the other ten are noise: row 2 of
            // plane 1 starts with five bytes of 33. The state also steps on the equal bytes, so
            // the noise depends on position alone.
            for (int x = 0; x < bpl; ++x) {
                state = state * 1664525u + 1013904223u;
                // Runs of equal bytes, count-like bytes (0xC0 and up) and noise.
                const uint8_t v = (x / 5) % 3 == 0 ? static_cast<uint8_t>(y * 16 + p) : static_cast<uint8_t>(state >> 24);
                raw.push_back(v);
            }
        }
    }
    if (s.encoding == 0) {
        page.insert(page.end(), raw.begin(), raw.end());
    } else if (s.runsAcrossLines) {
        Rle(raw, page);
    } else {
        const size_t line = static_cast<size_t>(bpl);
        // Coding each plane line by itself ends every run at the line's end. The slices fit
        // exactly, since `raw` holds whole lines of `bpl` bytes.
        for (size_t at = 0; at < raw.size(); at += line) Rle(Bytes(raw.begin() + at, raw.begin() + at + line), page);
    }
    if (s.trailingPalette) {
        // The marker and 768 colour bytes must come last, because a reader finds this palette by
        // counting 769 bytes back from the page's end.
        page.push_back(12);
        for (int i = 0; i < 768; ++i) page.push_back(static_cast<uint8_t>(i * 7 + seed));
    }
    return page;
}

// A DCX file whose directory area is `directoryBytes` long (at least
// 4 x pages + 8); `reversed` stores the pages back to front.
Bytes Dcx(const std::vector<Bytes>& pages, size_t directoryBytes, bool reversed = false) {
    // Zero-filled, so the slot after the last offset ends the list. Two pages need 4 + 8 + 4 = 16
    // bytes; with 12, the first page's header would stand where that zero belongs.
    Bytes file(directoryBytes);
    Le32(file, 0, 0x3ADE68B1);
    std::vector<uint32_t> offsets(pages.size());
    for (size_t k = 0; k < pages.size(); ++k) {
        const size_t i = reversed ? pages.size() - 1 - k : k;
        // Offsets are filed by page number, not by place in the file: reversed, with two pages and
        // a 16-byte directory, page index 1 lies at 16 and index 0 after it.
        offsets[i] = static_cast<uint32_t>(file.size());
        file.insert(file.end(), pages[i].begin(), pages[i].end());
    }
    for (size_t i = 0; i < pages.size(); ++i) Le32(file, 4 + 4 * i, offsets[i]);
    return file;
}

Bytes Prefixed(Bytes prefix, const Bytes& file) {
    prefix.insert(prefix.end(), file.begin(), file.end());
    return prefix;
}

// Control bytes of fuzz_load: page, read buffer size (2), mode, storage
// BytesPerLine (2), storage height, fault index, fault value, stop row.
Bytes LoadPrefix(int8_t page, int readBuffer, uint8_t mode = 0, int bytesPerLine = 0, int height = 0) {
    // The order and the count of ten must match what fuzz_load takes off the front. A buffer size
    // of 4096 goes in as 0x00, 0x10; the target keeps 14 bits, so 16383 is the largest that
    // survives.
    return {static_cast<uint8_t>(page), static_cast<uint8_t>(readBuffer), static_cast<uint8_t>(readBuffer >> 8), mode,
            static_cast<uint8_t>(bytesPerLine), static_cast<uint8_t>(bytesPerLine >> 8), static_cast<uint8_t>(height),
            0, 0, 0};
}

std::vector<std::pair<std::string, Bytes>> Files() {
    // Names must differ, since make_seeds uses them as file names and a second one would overwrite
    // the first. The later entries are cut or odd on purpose: one ends in 0xC5, a run of five with
    // no value byte after it.
    return {
        {"bilevel", Page({1, 1, 37, 9}, 1)},
        {"packed2", Page({1, 2, 13, 5}, 2)},
        {"packed4", Page({1, 4, 11, 4}, 3)},
        {"planes3", Page({3, 1, 21, 4}, 4)},
        {"planes3-fixed-palette", Page({3, 1, 21, 4, 4}, 5)},
        {"planes4", Page({4, 1, 19, 5}, 6)},
        {"planes2", Page({2, 1, 17, 3}, 7)},
        {"colours256", Page({1, 8, 9, 6, 5, 1, false, true}, 8)},
        {"colours256-no-palette", Page({1, 8, 9, 3}, 9)},
        {"rgb", Page({3, 8, 7, 5}, 10)},
        {"rgb-runs-across-lines", Page({3, 8, 7, 5, 5, 1, true}, 11)},
        {"rgba", Page({4, 8, 5, 3}, 12)},
        {"one-plane-24", Page({1, 24, 3, 2}, 13)},
        {"uncompressed-rgb", Page({3, 8, 5, 4, 5, 0}, 14)},
        {"uncompressed-256", Page({1, 8, 6, 3, 5, 0, false, true}, 15)},
        {"short-plane-line", Page({1, 8, 40, 3, 5, 1, false, false, 2}, 16)},
        {"single-row", Page({1, 1, 8, 1}, 17)},
        {"truncated", [] { Bytes b = Page({3, 8, 20, 6}, 18); b.resize(200); return b; }()},
        {"count-byte-at-end", [] { Bytes b = Page({1, 8, 4, 2}, 19); b.resize(128); b.push_back(0xC5); return b; }()},
        {"dcx", Dcx({Page({1, 1, 16, 3}, 20), Page({1, 8, 5, 2, 5, 1, false, true}, 21), Page({3, 8, 3, 2}, 22)}, 4100)},
        {"dcx-short-directory", Dcx({Page({1, 4, 6, 2}, 23), Page({1, 1, 9, 2}, 24)}, 16)},
        {"dcx-out-of-order", Dcx({Page({1, 8, 4, 2, 5, 1, false, true}, 25), Page({4, 1, 8, 2}, 26)}, 16, true)},
        {"dcx-no-pages", Dcx({}, 8)},
        {"dcx-magic-only", Bytes{0xB1, 0x68, 0xDE, 0x3A}},
    };
}

} // namespace

std::vector<Seed> LoadSeeds() {
    std::vector<Seed> seeds;
    // Each file is used twice: page 1 with a roomy buffer, then page 2 with a 3-byte one, which
    // also reaches the second page of the DCX files.
    for (const auto& [name, file] : Files()) {
        seeds.push_back({"load-" + name, Prefixed(LoadPrefix(1, 4096), file)});
        seeds.push_back({"load-" + name + "-small-buffer", Prefixed(LoadPrefix(2, 3), file)});
    }
    // The host's own storage, rows wider and narrower than the page's, and a
    // callback that stops early.
    const Bytes rgb = Page({3, 8, 7, 5}, 27);
    // The page has 5 rows of 7 pixels, 21 bytes each at 24 bits: 300 bytes a row is far wider, 3
    // far narrower, and the narrow case also claims 9 rows.
    seeds.push_back({"load-storage-wide", Prefixed(LoadPrefix(1, 512, 0x01, 300, 5), rgb)});
    seeds.push_back({"load-storage-narrow", Prefixed(LoadPrefix(1, 512, 0x01, 3, 9), rgb)});
    Bytes stop = Prefixed(LoadPrefix(1, 512, 0x04), rgb);
    // Byte 9 is the stop row, which LoadPrefix leaves at 0 and mode 0x04 switches on. Row 2 is the
    // third of five, so the load is cut short midway.
    stop[9] = 2;
    seeds.push_back({"load-stop-at-row-2", stop});
    seeds.push_back({"load-no-read-buffer", Prefixed(LoadPrefix(1, 0), rgb)});
    return seeds;
}

std::vector<Seed> AppendSeeds() {
    // Control bytes of fuzz_append: mode (depth, page request), width, height,
    // pixel seed, fault kind, fault index, fault value, move buffer limit.
    auto prefix = [](uint8_t mode, uint8_t fault = 0, uint8_t index = 0, uint8_t value = 0, uint8_t limit = 31) {
        // Eight bytes, not the ten of LoadPrefix, so the two prefixes cannot be exchanged.
        return Bytes{mode, 6, 3, 0x5A, fault, index, value, limit};
    };
    const Bytes pcx = Page({1, 8, 9, 4, 5, 1, false, true}, 30);
    // Two pages fill the 16-byte directory up to its closing zero, leaving no slot for a third,
    // whereas the 4100-byte one below has 1024 slots.
    const Bytes shortDcx = Dcx({Page({1, 1, 12, 3}, 31), Page({1, 8, 5, 2, 5, 1, false, true}, 32)}, 16);
    const Bytes fullDcx = Dcx({Page({3, 8, 3, 2}, 33), Page({1, 4, 6, 2}, 34)}, 4100);
    std::vector<Seed> seeds = {
        {"append-new-file", prefix(0)},
        {"append-to-pcx", Prefixed(prefix(1), pcx)},
        {"append-to-short-dcx", Prefixed(prefix(2), shortDcx)},
        {"append-to-dcx", Prefixed(prefix(3), fullDcx)},
        {"append-to-magic-only", Prefixed(prefix(0), Bytes{0xB1, 0x68, 0xDE, 0x3A})},
        {"append-move-in-pieces-failing-write", Prefixed(prefix(2, 1, 3, 0, 0), shortDcx)},
        {"append-move-failing-read", Prefixed(prefix(2, 3, 1, 0, 0), shortDcx)},
        {"append-move-failing-seek", Prefixed(prefix(1, 2, 4, 0, 0), pcx)},
    };
    return seeds;
}

} // namespace fuzz
