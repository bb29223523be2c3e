// Every kernel call of a load and of an information query, failed in turn:
// the call either fails, releasing everything it held, or succeeds with
// exactly what it gives without the fault. A fault that changes nothing (a
// failed seek to where the file already stands) may end in success; a
// success with other rows, another palette or other facts is a lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "memory_kernel.h"
#include "pcx_fixture.h"

namespace {

using fixture::Bytes;
namespace mk = memory_kernel;
using mk::Op;

// Rows whose bytes differ from row to row and from zero, coded in runs.
Bytes Coded(int rows, int rowBytes, int seed) {
    Bytes raw(static_cast<size_t>(rows * rowBytes));
    for (size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<uint8_t>(seed + 37 * (i / 3) + (i % 5 == 0 ? 0xC5 : 1));
    }
    return fixture::CodeRuns(raw);
}

std::vector<uint8_t> Colours() {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 256; ++i) rgb.insert(rgb.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(7 * i)});
    return rgb;
}

PcxHeader WithMap(PcxHeader h) {
    for (int i = 0; i < 48; ++i) h.ColorMap[i] = static_cast<uint8_t>(5 * i + 1);
    return h;
}

const Bytes Mono = fixture::Page(WithMap(fixture::Header(1, 1, 16, 24, 2)), Coded(24, 2, 1));
const Bytes Planes4 = fixture::Page(WithMap(fixture::Header(4, 1, 16, 12, 2)), Coded(12, 8, 2));
const Bytes Indexed = fixture::Concat(
    {fixture::Page(fixture::Header(1, 8, 6, 16, 6), Coded(16, 6, 3)), fixture::TrailingBlock(Colours())});
const Bytes Rgb = fixture::Page(fixture::Header(3, 8, 4, 12, 4), Coded(12, 12, 4));
const Bytes Book = fixture::Dcx({Indexed, Mono});

struct SweptPage {
    const char* what;
    const Bytes* file;
    int32_t page;
};
const SweptPage Pages[] = {
    {"1 bit", &Mono, 1},          {"4 planes of 1 bit", &Planes4, 1}, {"8 bits with its palette", &Indexed, 1},
    {"24 bits", &Rgb, 1},         {"DCX page 1, 8 bits", &Book, 1},   {"DCX page 2, 1 bit", &Book, 2},
};

// The faults tried on the n-th call of each service. Reads also come back
// short once: half of what was asked, while the file holds more.
struct FaultKind {
    const char* what;
    Op op;
    std::function<std::optional<int64_t>(const mk::Call&)> answer;
};
const FaultKind Kinds[] = {
    {"open fails", Op::Open, [](const mk::Call&) { return std::optional<int64_t>(-1); }},
    {"read fails", Op::Read, [](const mk::Call&) { return std::optional<int64_t>(-1); }},
    {"read short once", Op::Read,
     [](const mk::Call& c) { return c.value >= 2 ? std::optional<int64_t>(c.value / 2) : std::nullopt; }},
    {"seek fails", Op::Seek, [](const mk::Call&) { return std::optional<int64_t>(-1); }},
    {"allocation refused", Op::Alloc, [](const mk::Call&) { return std::optional<int64_t>(0); }},
    {"bitmap storage refused", Op::AllocBitmap, [](const mk::Call&) { return std::optional<int64_t>(0); }},
    {"no palette", Op::CreatePalette, [](const mk::Call&) { return std::optional<int64_t>(0); }},
};

mk::Fault Nth(const FaultKind& kind, int n, bool* struck) {
    return [&kind, n, struck](const mk::Call& c) -> std::optional<int64_t> {
        if (c.op != kind.op || c.index != n) return std::nullopt;
        auto v = kind.answer(c);
        if (v) *struck = true;
        return v;
    };
}

int CountOf(Op op) { return static_cast<int>(mk::CallsOf(op).size()); }

// After a fault-free `call` on the page's file: runs `call` again once for
// each fault of Kinds on each call of its service that the fault-free run
// made, each time on a fresh kernel holding the file, and `judge` after each
// run that the fault struck, with the case's name. Returns how many struck.
int Sweep(const SweptPage& page, const std::function<void()>& call,
          const std::function<void(const std::string&)>& judge) {
    std::map<Op, int> calls;
    for (const FaultKind& kind : Kinds) calls[kind.op] = CountOf(kind.op);
    int struckRuns = 0;
    for (const FaultKind& kind : Kinds) {
        for (int n = 0; n < calls[kind.op]; ++n) {
            mk::Reset();
            mk::PutFile("f", *page.file);
            bool struck = false;
            mk::SetFault(Nth(kind, n, &struck));
            call();
            if (!struck) continue;
            ++struckRuns;
            judge(std::string(page.what) + ": " + kind.what + " at call " + std::to_string(n));
        }
    }
    return struckRuns;
}

// What a load gave the host.
struct Loaded {
    int32_t status = 0;
    int32_t rows = 0;
    Bytes frame;                       // every row, BytesPerLine bytes each
    std::vector<PaletteEntry> palette; // of Bitmap.Palette
    int32_t colorCount = 0;
    bool storageKept = false; // the bitmap still had its storage when fltLoad returned
};

int32_t FLTAPI Keep(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t, int32_t row, int32_t,
                    uintptr_t) {
    auto* loaded = reinterpret_cast<Loaded*>(context);
    EXPECT_EQ(row, loaded->rows);
    loaded->frame.insert(loaded->frame.end(), line, line + bitmap->BytesPerLine);
    ++loaded->rows;
    return 1;
}

Loaded LoadOnce(const SweptPage& page) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = 24;
    Loaded loaded;
    LoadRequest request{};
    request.FileName = "f";
    request.Bitmap = &bitmap;
    request.LineCallback = Keep;
    request.CallbackContext = reinterpret_cast<uintptr_t>(&loaded);
    request.Page = page.page;
    request.ReadBufferSize = 4; // many reads inside the coded data
    loaded.status = fltLoad(&request);
    loaded.colorCount = bitmap.ColorCount;
    if (bitmap.ColorCount > 0) loaded.palette = mk::PaletteOf(bitmap.Palette);
    loaded.storageKept = mk::BitmapBits(&bitmap) != nullptr;
    HostFreeBitmap(&bitmap);
    return loaded;
}

bool SameImage(const Loaded& a, const Loaded& b) {
    const auto sameEntry = [](const PaletteEntry& x, const PaletteEntry& y) {
        return x.Blue == y.Blue && x.Green == y.Green && x.Red == y.Red && x.Reserved == y.Reserved;
    };
    return a.rows == b.rows && a.frame == b.frame && a.colorCount == b.colorCount &&
           std::equal(a.palette.begin(), a.palette.end(), b.palette.begin(), b.palette.end(), sameEntry);
}

bool IsModuleFailure(int32_t status) {
    switch (status) {
    case StatusNoMemory: case StatusSeekFailed: case StatusReadFailed: case StatusNotPcxPage: case StatusOpenFailed:
        return true;
    default: return false;
    }
}

TEST(FaultSweep, LoadFailsOrLoadsThePageAsItIs) {
    int tried = 0;
    int succeeded = 0;
    int lies = 0;
    for (const SweptPage& page : Pages) {
        mk::Reset();
        mk::PutFile("f", *page.file);
        const Loaded clean = LoadOnce(page);
        ASSERT_EQ(clean.status, StatusSuccess) << page.what;
        ASSERT_GT(clean.rows, 0) << page.what;
        Loaded got;
        tried += Sweep(page, [&] { got = LoadOnce(page); }, [&](const std::string& where) {
            EXPECT_EQ(mk::OpenHandles(), 0) << where;
            EXPECT_EQ(mk::LiveBlocks(), 0) << where;
            if (got.status == StatusSuccess) {
                ++succeeded;
                if (!SameImage(got, clean)) ++lies;
                EXPECT_TRUE(SameImage(got, clean)) << where << ": success with another image";
                return;
            }
            EXPECT_TRUE(IsModuleFailure(got.status)) << where << ": status " << got.status;
            // Rows handed over before the failure are the page's own; once
            // the host holds rows, the bitmap keeps its storage.
            EXPECT_LE(got.rows, clean.rows) << where;
            EXPECT_TRUE(std::equal(got.frame.begin(), got.frame.end(), clean.frame.begin())) << where;
            EXPECT_EQ(got.storageKept, got.rows > 0) << where << ": status " << got.status;
        });
    }
    std::printf("load faults tried: %d, successes: %d, of them with another image: %d\n", tried, succeeded, lies);
    EXPECT_GT(tried, 300);
}

// fltInfo on the host's handle: 1 with the facts a fault-free query gives,
// or 0 with the record untouched; nothing left allocated.
int32_t QueryOnce(const SweptPage& page, FileInfo* info) {
    std::memset(info, 0x5A, sizeof *info);
    InfoRequest request{};
    request.File = mk::OpenForHost("f");
    request.Info = info;
    request.Page = page.page;
    const int32_t result = fltInfo(&request);
    HostCloseFile(request.File);
    return result;
}

TEST(FaultSweep, InfoFailsOrTellsThePageAsItIs) {
    int tried = 0;
    for (const SweptPage& page : Pages) {
        mk::Reset();
        mk::PutFile("f", *page.file);
        FileInfo clean;
        ASSERT_EQ(QueryOnce(page, &clean), 1) << page.what;
        FileInfo blank;
        std::memset(&blank, 0x5A, sizeof blank);
        FileInfo info;
        int32_t result = 0;
        tried += Sweep(page, [&] { result = QueryOnce(page, &info); }, [&](const std::string& where) {
            EXPECT_EQ(mk::LiveBlocks(), 0) << where;
            ASSERT_TRUE(result == 0 || result == 1) << where;
            EXPECT_EQ(std::memcmp(&info, result == 1 ? &clean : &blank, sizeof info), 0)
                << where << ": result " << result;
        });
    }
    EXPECT_GT(tried, 20);
}

} // namespace
