// Takes arbitrary bytes as an existing file and adds a small page to it with
// fltSave, faults injected into the file moves on request. Whatever the
// outcome, no page that was in the file is lost: its bytes are still where
// the directory points and it loads with the same palette. After a success
// the new last page loads back exactly.
//
// The first 8 bytes steer the call; the rest is the existing file:
//   0   mode: bits 0-1 depth (1, 4, 8, 24), bit 2 Page 2 (else Flags bit 0x4),
//       bit 3 a white-then-black 1-bit palette, bit 4 ViewPerspective 2
//   1   width - 1 (mod 12)     2   height - 1 (mod 6)     3   pixel seed
//   4   fault: 1 short write, 2 failed seek, 3 short read, 4 refused block
//   5   which call of that kind fails (from 0)
//   6   bytes the faulted write or read still moves
//   7   move buffers above 1024 x (1 + value mod 32) bytes are refused
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/filter.h"
#include "fuzz_check.h"
#include "memory_kernel.h"

namespace {

namespace mk = memory_kernel;
using Bytes = std::vector<uint8_t>;

constexpr size_t ControlBytes = 8;
constexpr char FileName[] = "fuzz.dcx";
constexpr size_t ProbedPages = 16; // old pages whose palette is compared
constexpr uint32_t Magic = 0x3ADE68B1;

uint32_t Le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

bool IsDcx(const Bytes& b) { return b.size() >= 4 && Le32(b, 0) == Magic; }

// Page offsets listed in a DCX directory, as the readers take them: bytes
// past the end of a short file read as zeros.
std::vector<uint32_t> Slots(const Bytes& b) {
    Bytes directory(b.begin(), b.begin() + std::min<size_t>(b.size(), 4100));
    directory.resize(4100);
    std::vector<uint32_t> out;
    for (size_t at = 4; out.size() < 1023; at += 4) {
        const uint32_t v = Le32(directory, at);
        if (v == 0) break;
        out.push_back(v);
    }
    return out;
}

// Where the pages of a file start: the directory's offsets, or 0 for a
// non-empty file that is not a DCX file.
std::vector<uint32_t> PageStarts(const Bytes& b) {
    if (IsDcx(b)) return Slots(b);
    if (b.empty()) return {};
    return {0};
}

// The image the fake host saves, and its callbacks' bookkeeping.
struct SaveHost {
    BitmapDesc source{};
    BitmapDesc prepared{};
    PaletteBlock palette{};
    std::vector<Bytes> rows; // source rows at the saved depth, BytesPerLine each
    Bytes line;
    int prepares = 0;
    int releases = 0;
};

int32_t FLTAPI Exists(const char*, int32_t* exists) {
    *exists = 1;
    return 1;
}

int32_t FLTAPI Prepare(BitmapDesc*, BitmapDesc** prepared, int32_t, uint32_t*, uint8_t** lineBuffer, int32_t,
                       uintptr_t host, uintptr_t, PaletteBlock** palette) {
    auto* h = reinterpret_cast<SaveHost*>(host);
    ++h->prepares;
    *prepared = &h->prepared;
    *lineBuffer = h->line.data();
    *palette = &h->palette;
    return 1;
}

int32_t FLTAPI GetLine(BitmapDesc*, BitmapDesc*, uint8_t* lineBuffer, int32_t row, int32_t, uint32_t, uintptr_t host,
                       uintptr_t, PaletteBlock*) {
    auto* h = reinterpret_cast<SaveHost*>(host);
    FUZZ_CHECK(row >= 0 && row < static_cast<int32_t>(h->rows.size()));
    std::memcpy(lineBuffer, h->rows[static_cast<size_t>(row)].data(), h->line.size());
    return 1;
}

// The bitmap handed to fltSave; its host travels with it to ReleaseBitmap,
// which gets nothing else to find it by.
struct HostBitmap {
    BitmapDesc desc;
    SaveHost* host;
};

int32_t FLTAPI Release(BitmapDesc* bitmap, BitmapDesc**, uint32_t*, uint8_t**, PaletteBlock**) {
    ++reinterpret_cast<HostBitmap*>(bitmap)->host->releases;
    return 0;
}

std::optional<int64_t> NoFault(const mk::Call&) { return std::nullopt; }

SaveHost MakeImage(const uint8_t* control) {
    static constexpr int32_t Depths[] = {1, 4, 8, 24};
    SaveHost h;
    const int32_t depth = Depths[control[0] & 3];
    const int32_t width = 1 + control[1] % 12;
    const int32_t height = 1 + control[2] % 6;
    h.source.Width = width;
    h.source.Height = height;
    h.source.BitsPerPixel = depth;
    h.source.ViewPerspective = (control[0] & 0x10) ? 2 : 0;
    h.prepared = h.source;
    h.prepared.ViewPerspective = 0;
    h.prepared.BytesPerLine = (width * depth + 31) / 32 * 4;
    h.prepared.XResolution = 96;
    h.prepared.YResolution = 96;
    uint32_t state = control[3] * 2654435761u + 1;
    auto next = [&] { return static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24); };
    for (PaletteEntry& e : h.palette.Entries) e = {next(), next(), next(), 0};
    if (depth == 1) {
        const bool whiteFirst = control[0] & 0x08;
        h.palette.Entries[0] = whiteFirst ? PaletteEntry{255, 255, 255, 0} : PaletteEntry{0, 0, 0, 0};
        h.palette.Entries[1] = whiteFirst ? PaletteEntry{0, 0, 0, 0} : PaletteEntry{255, 255, 255, 0};
    }
    for (int32_t y = 0; y < height; ++y) {
        Bytes row(static_cast<size_t>(h.prepared.BytesPerLine));
        for (uint8_t& v : row) v = next();
        h.rows.push_back(row);
    }
    h.line.resize(static_cast<size_t>(h.prepared.BytesPerLine));
    return h;
}

// The colour of pixel x of a row at `depth`, through `palette` below 24 bits.
PaletteEntry Colour(const uint8_t* row, int32_t x, int32_t depth, const PaletteEntry* palette) {
    switch (depth) {
    case 1: return palette[(row[x / 8] >> (7 - x % 8)) & 1];
    case 4: return palette[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15];
    case 8: return palette[row[x]];
    default: return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 0};
    }
}

struct Loaded {
    int32_t status = 0;
    BitmapDesc bitmap{};
    std::vector<PaletteEntry> palette;
    std::vector<Bytes> rows;
};

int32_t FLTAPI KeepRow(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t, int32_t, int32_t,
                       uintptr_t) {
    auto* out = reinterpret_cast<Loaded*>(context);
    out->rows.emplace_back(line, line + std::max(bitmap->BytesPerLine, 0));
    return out->bitmap.Flags & BitmapStorageAllocated ? 0 : 1; // probes stop after the first row
}

// Loads a page. A probe uses storage of its own and stops at the first row:
// enough to see the palette without decoding the page.
Loaded Load(int32_t page, bool probe) {
    Loaded out;
    out.bitmap.BitsPerPixel = 24;
    if (probe) {
        out.bitmap.Flags = BitmapStorageAllocated;
        out.bitmap.Height = 1;
        out.bitmap.BytesPerLine = 16;
    }
    LoadRequest request{};
    request.FileName = FileName;
    request.Bitmap = &out.bitmap;
    request.LineCallback = KeepRow;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&out);
    request.Page = page;
    request.ReadBufferSize = 4096;
    out.status = fltLoad(&request);
    if ((out.status == 0 || out.status == 1) && out.bitmap.ColorCount > 0) {
        out.palette = mk::PaletteOf(out.bitmap.Palette);
    }
    FUZZ_CHECK(mk::OpenHandles() == 0 && mk::LiveBlocks() == 0);
    if (!probe) HostFreeBitmap(&out.bitmap);
    return out;
}

bool SamePalette(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PaletteEntry& x, const PaletteEntry& y) {
        return x.Blue == y.Blue && x.Green == y.Green && x.Red == y.Red && x.Reserved == y.Reserved;
    });
}

void CheckNewPageLoads(const SaveHost& h, int32_t page) {
    const Loaded got = Load(page, false);
    FUZZ_CHECK(got.status == StatusSuccess);
    FUZZ_CHECK(got.bitmap.Width == h.prepared.Width && got.bitmap.Height == h.prepared.Height);
    FUZZ_CHECK(got.bitmap.BitsPerPixel == h.prepared.BitsPerPixel);
    FUZZ_CHECK(static_cast<int32_t>(got.rows.size()) == h.prepared.Height);
    const int32_t depth = h.prepared.BitsPerPixel;
    for (int32_t y = 0; y < h.prepared.Height; ++y) {
        // The first row requested becomes the top line of the page.
        const int32_t from = h.source.ViewPerspective == 2 ? h.prepared.Height - 1 - y : y;
        const Bytes& want = h.rows[static_cast<size_t>(from)];
        const Bytes& row = got.rows[static_cast<size_t>(y)];
        FUZZ_CHECK(row.size() >= want.size());
        for (int32_t x = 0; x < h.prepared.Width; ++x) {
            const PaletteEntry a = Colour(row.data(), x, depth, got.palette.data());
            const PaletteEntry e = Colour(want.data(), x, depth, h.palette.Entries);
            FUZZ_CHECK(a.Red == e.Red && a.Green == e.Green && a.Blue == e.Blue);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < ControlBytes) return 0;
    const uint8_t* control = data;
    const Bytes old(data + ControlBytes, data + size);
    mk::Reset();
    mk::PutFile(FileName, old);

    // What the old pages look like before the insertion.
    const std::vector<uint32_t> oldStarts = PageStarts(old);
    std::vector<Loaded> before;
    for (size_t k = 0; k < std::min(oldStarts.size(), ProbedPages); ++k) before.push_back(Load(int32_t(k + 1), true));

    SaveHost host = MakeImage(control);
    HostBitmap bitmap{host.source, &host};
    SaveRequest request{};
    request.FileName = FileName;
    request.Bitmap = &bitmap.desc;
    request.BitsPerPixel = host.prepared.BitsPerPixel;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&host);
    if (control[0] & 0x04) {
        request.Page = 2;
    } else {
        request.Flags = SaveAsDcxPage;
    }
    request.FileExists = Exists;
    request.PrepareBitmap = Prepare;
    request.GetLine = GetLine;
    request.ReleaseBitmap = Release;

    const int64_t moveLimit = 1024 * (1 + control[7] % 32);
    mk::SetFault([moveLimit](const mk::Call& c) -> std::optional<int64_t> {
        if (c.op == mk::Op::Alloc && c.value > moveLimit && c.value <= 32768 && c.value != 4100) return 0;
        return std::nullopt;
    });
    switch (control[4] % 5) {
    case 1: mk::AddFault(mk::FailNth(mk::Op::Write, control[5], control[6])); break;
    case 2: mk::AddFault(mk::FailNth(mk::Op::Seek, control[5])); break;
    case 3: mk::AddFault(mk::FailNth(mk::Op::Read, control[5], control[6])); break;
    case 4: mk::AddFault(mk::FailNth(mk::Op::Alloc, control[5])); break;
    default: break;
    }
    const int32_t status = fltSave(&request);
    mk::SetFault(NoFault);

    FUZZ_CHECK(host.prepares == 1 && host.releases == 1);
    FUZZ_CHECK(mk::OpenHandles() == 0 && mk::LiveBlocks() == 0);
    FUZZ_CHECK(status == StatusSuccess || status == StatusNoMemory || status == StatusSeekFailed ||
               status == StatusWriteFailed || status == StatusReadFailed);
    const Bytes now = mk::FileBytes(FileName);
    if (oldStarts.size() == 1023) FUZZ_CHECK(status == StatusWriteFailed && now == old);

    // No page lost: each old page's bytes, to the old end of the file, stand
    // where the directory now points (moved up or not), and it loads with the
    // same palette.
    const std::vector<uint32_t> nowStarts = PageStarts(now);
    FUZZ_CHECK(nowStarts.size() >= oldStarts.size());
    for (size_t k = 0; k < oldStarts.size(); ++k) {
        if (oldStarts[k] >= old.size()) continue;
        const size_t length = old.size() - oldStarts[k];
        FUZZ_CHECK(nowStarts[k] <= now.size() && now.size() - nowStarts[k] >= length);
        FUZZ_CHECK(std::memcmp(now.data() + nowStarts[k], old.data() + oldStarts[k], length) == 0);
    }
    for (size_t k = 0; k < before.size(); ++k) {
        if (before[k].status != 0 && before[k].status != 1) continue;
        const Loaded after = Load(int32_t(k + 1), true);
        FUZZ_CHECK(after.status == before[k].status);
        FUZZ_CHECK(SamePalette(after.palette, before[k].palette));
    }
    if (status == StatusSuccess) {
        FUZZ_CHECK(IsDcx(now) && nowStarts.size() == oldStarts.size() + 1);
        // An old offset that pointed past the end of the file can now fall
        // inside the new page and end it early for the readers (an 8-bit page
        // then misses its palette); the page is only judged where it runs to
        // the end of the file.
        const uint32_t newStart = nowStarts.back();
        if (std::none_of(nowStarts.begin(), nowStarts.end(), [&](uint32_t v) { return v > newStart; })) {
            CheckNewPageLoads(host, static_cast<int32_t>(nowStarts.size()));
        }
    }
    mk::Reset();
    return 0;
}
