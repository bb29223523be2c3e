// Takes arbitrary bytes as an existing file and adds a small page to it with
// fltSave, faults injected into the file moves on request. Whatever the
// outcome, no page that was in the file is lost: its bytes are still where
// the directory points and it loads with the same palette. After a success
// the new last page loads back exactly.
//
// A reader takes from a page its header, the bytes that follow it and, for a
// 256-colour page, the trailing palette found from the end of its range; so
// the old pages are compared by those bytes rather than loaded again. Only
// the page that ended at the old end of the file can see its range change;
// when it does, it alone is loaded from the old and the new file, as a check
// on that reasoning.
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
#include <memory>
#include <vector>

#include "filter/filter.h"
#include "format/coded_rows.h"
#include "format/color_class.h"
#include "format/dcx_directory.h"
#include "format/page_verdict.h"
#include "format/pcx_header.h"
#include "fuzz_check.h"
#include "load_host.h"
#include "memory_kernel.h"
#include "save_host.h"

namespace {

namespace mk = memory_kernel;
using Bytes = std::vector<uint8_t>;

constexpr size_t ControlBytes = 8;
constexpr char FileName[] = "fuzz.dcx";
constexpr char OldFileName[] = "old.dcx"; // the file as it was, kept for loading again

// Where the pages of a file lie, as the readers find them, and how many it
// lists: none for an empty file, one for any other that is not a DCX file.
struct Pages {
    PageTable table;
    int32_t count;
    const PageLocation& operator[](size_t k) const { return table.Pages[k]; }
};

std::unique_ptr<Pages> PagesOf(const Bytes& b) {
    uint8_t block[DcxDirectorySize] = {};
    std::copy_n(b.begin(), std::min<size_t>(b.size(), sizeof block), block);
    auto pages = std::make_unique<Pages>();
    ReadPageTable(block, static_cast<uint32_t>(b.size()), &pages->table);
    pages->count = pages->table.Dcx ? pages->table.Count : b.empty() ? 0 : 1;
    return pages;
}

// Whether a page's range holds a trailing palette's place after its header.
bool HasPaletteRoom(const PageLocation& page) { return TrailingPaletteOffset(page) >= 0; }

// The colours of the trailing palette a reader finds at the end of a page;
// empty when there is none (the reader then shows greys).
Bytes TrailingColours(const Bytes& file, const PageLocation& page) {
    if (!HasPaletteRoom(page)) return {};
    const auto at = static_cast<size_t>(TrailingPaletteOffset(page));
    if (file[at] != TrailingPaletteMarker) return {};
    return Bytes(file.begin() + at + 1, file.begin() + page.EndOffset);
}

// Whether both readers accept the page's header and it is a 256-colour page.
bool HasPaletteHeader(const Bytes& file, const PageLocation& page) {
    if (page.StartOffset >= file.size() || file.size() - page.StartOffset < PcxHeaderSize) return false;
    const uint8_t* bytes = file.data() + page.StartOffset;
    if (HeaderBytesFault(bytes, PcxHeaderSize) != PageFault::None) return false;
    PcxHeader header;
    DecodePcxHeader(bytes, &header);
    return HasTrailingPalette(PixelProduct(header));
}

// The old page, if any, that ran to the old end of the file.
int32_t LastPageNumber(const Pages& pages, size_t fileSize) {
    for (int32_t k = 0; k < pages.count; ++k) {
        if (pages[k].StartOffset < fileSize && pages[k].EndOffset == fileSize) return k + 1;
    }
    return 0;
}

std::optional<int64_t> NoFault(const mk::Call&) { return std::nullopt; }

// The small image to add, from the control bytes: noise rows and a noise
// palette (black and white, either way round, at 1 bit).
save_host::SourceImage MakeImage(const uint8_t* control) {
    static constexpr int32_t Depths[] = {1, 4, 8, 24};
    const int32_t depth = Depths[control[0] & 3];
    save_host::SourceImage im = save_host::MakeImage(1 + control[1] % 12, 1 + control[2] % 6, depth);
    im.XResolution = 96;
    im.YResolution = 96;
    im.ViewPerspective = (control[0] & 0x10) ? 2 : 0;
    uint32_t state = control[3] * 2654435761u + 1;
    auto next = [&] { return static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24); };
    im.Palette.resize(256);
    for (PaletteEntry& e : im.Palette) e = {next(), next(), next(), 0};
    if (depth == 1) {
        const bool whiteFirst = control[0] & 0x08;
        im.Palette[0] = whiteFirst ? PaletteEntry{255, 255, 255, 0} : PaletteEntry{0, 0, 0, 0};
        im.Palette[1] = whiteFirst ? PaletteEntry{0, 0, 0, 0} : PaletteEntry{255, 255, 255, 0};
    }
    for (uint8_t& v : im.Rows) v = next();
    return im;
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

// What a page shows without being decoded: the load's status and palette.
struct Probe {
    int32_t status = 0;
    std::vector<PaletteEntry> palette;
};

int32_t FLTAPI StopAtFirstRow(uintptr_t, BitmapDesc*, const uint8_t*, uint32_t, int32_t, int32_t, uintptr_t) {
    return 0;
}

// Loads a page into storage of its own and stops at the first row: enough to
// see its header accepted and its palette built.
Probe ProbePage(const char* name, int32_t page) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    bitmap.Flags = BitmapStorageAllocated;
    bitmap.Height = 1;
    bitmap.BytesPerLine = 16;
    LoadRequest request{};
    request.FileName = name;
    request.Bitmap = &bitmap;
    request.LineCallback = StopAtFirstRow;
    request.Page = page;
    request.ReadBufferSize = 4096;
    Probe out;
    out.status = fltLoad(&request);
    if (out.status == 0 && bitmap.ColorCount > 0) out.palette = mk::PaletteOf(bitmap.Palette);
    FUZZ_CHECK(mk::OpenHandles() == 0 && mk::LiveBlocks() == 0);
    return out;
}

bool SamePalette(const std::vector<PaletteEntry>& a, const std::vector<PaletteEntry>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PaletteEntry& x, const PaletteEntry& y) {
        return x.Blue == y.Blue && x.Green == y.Green && x.Red == y.Red && x.Reserved == y.Reserved;
    });
}

void CheckNewPageLoads(const save_host::SourceImage& im, int32_t page) {
    load_host::LoadOptions options;
    options.Page = page;
    const load_host::LoadedPage got = load_host::LoadPage(FileName, options);
    FUZZ_CHECK(mk::OpenHandles() == 0 && mk::LiveBlocks() == 0);
    FUZZ_CHECK(got.Status == StatusSuccess);
    FUZZ_CHECK(got.Bitmap.Width == im.Width && got.Bitmap.Height == im.Height);
    FUZZ_CHECK(got.Bitmap.BitsPerPixel == im.BitsPerPixel);
    FUZZ_CHECK(got.Rows == im.Height);
    for (int32_t y = 0; y < im.Height; ++y) {
        // The first row requested becomes the top line of the page.
        const int32_t from = im.ViewPerspective == 2 ? im.Height - 1 - y : y;
        const uint8_t* want = im.Rows.data() + size_t(from) * size_t(im.BytesPerLine);
        for (int32_t x = 0; x < im.Width; ++x) {
            const PaletteEntry a = Colour(got.Row(y), x, im.BitsPerPixel, got.Palette.data());
            const PaletteEntry e = Colour(want, x, im.BitsPerPixel, im.Palette.data());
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

    const std::unique_ptr<Pages> oldPages = PagesOf(old);
    const int32_t lastPage = LastPageNumber(*oldPages, old.size());

    save_host::SaveHost host;
    host.Image = MakeImage(control);
    const int64_t moveLimit = 1024 * (1 + control[7] % 32);
    mk::SetFault([moveLimit](const mk::Call& c) -> std::optional<int64_t> {
        if (c.op == mk::Op::Alloc && c.value > moveLimit && c.value <= 32768 && c.value != 4100) return 0;
        return std::nullopt;
    });
    const int32_t fault = control[4] % 5;
    switch (fault) {
    case 1: mk::AddFault(mk::FailNth(mk::Op::Write, control[5], control[6])); break;
    case 2: mk::AddFault(mk::FailNth(mk::Op::Seek, control[5])); break;
    case 3: mk::AddFault(mk::FailNth(mk::Op::Read, control[5], control[6])); break;
    case 4: mk::AddFault(mk::FailNth(mk::Op::Alloc, control[5])); break;
    default: break;
    }
    // Page 2, or bit 0x4 with page 0: both add the page at the end.
    const bool byPage = control[0] & 0x04;
    const int32_t status =
        save_host::SavePage(host, FileName, host.Image.BitsPerPixel, byPage ? 2 : 0, byPage ? 0 : SaveAsDcxPage);
    mk::SetFault(NoFault);

    FUZZ_CHECK(host.Count(save_host::Callback::PrepareBitmap) == 1);
    FUZZ_CHECK(host.Count(save_host::Callback::ReleaseBitmap) == 1);
    FUZZ_CHECK(mk::OpenHandles() == 0 && mk::LiveBlocks() == 0);
    FUZZ_CHECK(status == StatusSuccess || status == StatusNoMemory || status == StatusSeekFailed ||
               status == StatusWriteFailed || status == StatusReadFailed);
    const Bytes now = mk::FileBytes(FileName);
    // A full directory takes no page and leaves the file as it was; a fault
    // met before the directory is counted may say so in its own words.
    if (oldPages->count == DcxMaxPages) {
        FUZZ_CHECK(now == old);
        FUZZ_CHECK(status == StatusWriteFailed || (fault == 2 && status == StatusSeekFailed) ||
                   (fault == 3 && status == StatusReadFailed) || (fault == 4 && status == StatusNoMemory));
    }

    // No page lost: each old page's bytes, to the old end of the file, stand
    // where the directory now points (moved up or not), and a 256-colour page
    // finds the same palette at the end of its range. Where that end moved,
    // the old palette's bytes may have made way for its copy.
    const std::unique_ptr<Pages> nowPages = PagesOf(now);
    FUZZ_CHECK(nowPages->count >= oldPages->count);
    // An undone insertion leaves the old directory, and a page it lists past
    // the old end still has no header, though the file may have grown over it.
    // Growth the kernel cannot take back is this invariant's one allowance: an
    // old offset past the old end may now lie inside the file and end the last
    // page there instead, which the module answers by clearing the growth and
    // repeating the last page's palette at that end (crashers/append/stale-slot-*);
    // only a page too short to have held a palette is not covered (below).
    const bool undone = nowPages->count == oldPages->count;
    bool lastMoved = false;
    bool lastPaletteJudged = true;
    for (int32_t k = 0; k < oldPages->count; ++k) {
        const PageLocation& was = (*oldPages)[k];
        const PageLocation& is = (*nowPages)[k];
        if (was.StartOffset >= old.size()) {
            if (undone && is.StartOffset < now.size()) {
                const size_t got = std::min<size_t>(PcxHeaderSize, now.size() - is.StartOffset);
                FUZZ_CHECK(HeaderBytesFault(now.data() + is.StartOffset, int32_t(got)) != PageFault::None);
            }
            continue;
        }
        const bool palette = HasPaletteHeader(old, was);
        const bool hadColours = !TrailingColours(old, was).empty();
        const bool moved = PageBytes(is) != PageBytes(was);
        size_t length = old.size() - was.StartOffset;
        // A page that had no palette keeps every byte: its coded bytes may
        // run to the old end.
        if (palette && hadColours && moved) length = was.EndOffset - TrailingPaletteSize - was.StartOffset;
        // A page whose range stays shows readers its header and its range,
        // no more: the bytes past them are the next pages', each judged on
        // its own, and where an old slot overlaps the last page they may be
        // that page's repeated palette (crashers/append/overlapping-slot-*).
        if (!moved) length = std::min<size_t>(length, std::max<size_t>(PageBytes(was), PcxHeaderSize));
        FUZZ_CHECK(is.StartOffset <= now.size() && now.size() - is.StartOffset >= length);
        FUZZ_CHECK(std::memcmp(now.data() + is.StartOffset, old.data() + was.StartOffset, length) == 0);
        // A page that had no palette (too short for one, or without its
        // marker) and now runs on may find a marker among its own old bytes:
        // nothing may change them, so that is left.
        const bool paletteJudged = hadColours || !moved;
        if (palette && paletteJudged) FUZZ_CHECK(TrailingColours(now, is) == TrailingColours(old, was));
        if (k + 1 == lastPage) lastMoved = moved, lastPaletteJudged = paletteJudged;
    }
    if (lastMoved) {
        mk::PutFile(OldFileName, old);
        const Probe before = ProbePage(OldFileName, lastPage);
        // A header the old end cut short may now be completed by the growth:
        // only a page that loaded is judged.
        if (before.status == 0) {
            const Probe after = ProbePage(FileName, lastPage);
            FUZZ_CHECK(after.status == before.status);
            if (lastPaletteJudged) FUZZ_CHECK(SamePalette(after.palette, before.palette));
        }
    }
    if (status == StatusSuccess) {
        FUZZ_CHECK(nowPages->table.Dcx && nowPages->count == oldPages->count + 1);
        // An old offset that pointed past the end of the file can now fall
        // inside the new page and end it early for the readers (an 8-bit page
        // then misses its palette); the page is only judged where it runs to
        // the end of the file.
        if ((*nowPages)[nowPages->count - 1].EndOffset == now.size()) CheckNewPageLoads(host.Image, nowPages->count);
    }
    mk::Reset();
    return 0;
}
