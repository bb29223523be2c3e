/*
 * Checks how the offsets in a DCX directory become page spans, and how much of the file the
 * directory itself takes. TableFrom pads the given bytes to a full directory and parses them;
 * SpansOf reduces the result to start and end pairs that can be compared. Fixed cases state the
 * rules, then random directories are held against PairwiseSpans, a slow but plain second
 * implementation, and against LocateInDirectory.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/dcx_directory.h"
#include "format_fixture.h"

namespace {

using fixture::Bytes;

// The table of a file whose first bytes are `file`, read as readers hold
// them: 4100 bytes, zeros where the file ends.
PageTable TableFrom(Bytes file, uint32_t fileSize) {
    file.resize(DcxDirectorySize);
    PageTable table;
    ReadPageTable(file.data(), fileSize, &table);
    return table;
}

struct Span {
    uint32_t start, end;
    friend bool operator==(const Span&, const Span&) = default;
};

// Pages are numbered from 1 in slot order, not in order of offset, and each call checks that on
// the way.
std::vector<Span> SpansOf(const Bytes& file, uint32_t fileSize) {
    const PageTable table = TableFrom(file, fileSize);
    std::vector<Span> spans;
    for (int32_t k = 0; k < table.Count; ++k) {
        EXPECT_EQ(table.Pages[k].Page, k + 1);
        spans.push_back({table.Pages[k].StartOffset, table.Pages[k].EndOffset});
    }
    return spans;
}

// The rule as the directory states it, one page at a time against every
// other: the nearest higher offset that lies below the file size.
std::vector<Span> PairwiseSpans(const std::vector<uint32_t>& offsets, uint32_t fileSize) {
    // Both comparisons are strict. Equal offsets therefore do not end each other, and an offset
    // equal to the file size changes nothing. With offsets 20, 990 and 5000 in 990 bytes the spans
    // are 20 to 990, 990 to 990 and 5000 to 990, so an end may lie below its start.
    std::vector<Span> spans;
    for (uint32_t start : offsets) {
        uint32_t end = fileSize;
        for (uint32_t other : offsets) {
            if (other > start && other < end) end = other;
        }
        spans.push_back({start, end});
    }
    return spans;
}

TEST(ReadPageTable, Cases) {
    const struct {
        const char* what;
        Bytes file;
        uint32_t fileSize;
        bool dcx;
        std::vector<Span> spans;
    } cases[] = {
        {"a plain file is one page", Bytes{10, 5, 1}, 500, false, {{0, 500}}},
        {"an empty file is a plain one", Bytes{}, 0, false, {{0, 0}}},
        {"pages in order", fixture::Directory({20, 300, 600}, 0), 990, true, {{20, 300}, {300, 600}, {600, 990}}},
        {"pages out of order", fixture::Directory({600, 20, 300}, 0), 990, true, {{600, 990}, {20, 300}, {300, 600}}},
        {"a repeated offset ends neither page", fixture::Directory({20, 300, 300, 600}, 0), 990, true,
         {{20, 300}, {300, 600}, {300, 600}, {600, 990}}},
        {"offsets at or past the end end nothing", fixture::Directory({20, 990, 5000}, 0), 990, true,
         {{20, 990}, {990, 990}, {5000, 990}}},
        {"offsets compare unsigned", fixture::Directory({20, 0x80000000u}, 0), 990, true,
         {{20, 990}, {0x80000000u, 990}}},
        {"no pages", fixture::Directory({}, 4100), 4100, true, {}},
    };
    for (const auto& c : cases) {
        const PageTable table = TableFrom(c.file, c.fileSize);
        EXPECT_EQ(table.Dcx, c.dcx) << c.what;
        EXPECT_EQ(table.FileSize, c.fileSize) << c.what;
        EXPECT_EQ(SpansOf(c.file, c.fileSize), c.spans) << c.what;
    }
}

TEST(ReadPageTable, AtMost1023PagesAndThe1024thSlotUnread) {
    Bytes file(DcxDirectorySize);
    StoreLe32(file.data(), DcxMagic);
    // Fills every slot, leaving no zero to end the list early. The last page counted, 1023, starts
    // at 4100 + 10 * 1022 = 14320 and must run to the file size.
    for (uint32_t k = 0; k < DcxSlotCount; ++k) StoreLe32(file.data() + 4 + 4 * k, 4100 + 10 * k);
    const std::vector<Span> spans = SpansOf(file, 20000);
    ASSERT_EQ(spans.size(), size_t{DcxMaxPages});
    EXPECT_EQ(spans.back(), (Span{4100 + 10 * 1022, 20000})) << "slot 1024 would end it at 14330";
}

// Random directories, with repeated offsets and offsets past the end, give
// the spans of the pairwise rule, and LocateInDirectory agrees page by page.
TEST(ReadPageTable, AgreesWithThePairwiseRuleAndWithLocating) {
    // A fixed seed gives the same directories on every run, so a failing round can be repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        const uint32_t fileSize = 4100 + random() % 3000;
        std::vector<uint32_t> offsets(random() % 40);
        // Offsets run from 1 to 200 past the file size. Zero is left out because an empty slot
        // holds no page, and the spans would then no longer match `offsets` one to one.
        for (uint32_t& offset : offsets) offset = 1 + random() % (fileSize + 200);
        Bytes file(DcxDirectorySize);
        StoreLe32(file.data(), DcxMagic);
        for (size_t k = 0; k < offsets.size(); ++k) StoreLe32(file.data() + 4 + 4 * k, offsets[k]);

        const std::vector<Span> spans = SpansOf(file, fileSize);
        ASSERT_EQ(spans, PairwiseSpans(offsets, fileSize)) << "round " << round;
        for (size_t k = 0; k < spans.size(); ++k) {
            const PageLocation located = LocateInDirectory(file.data(), fileSize, static_cast<int32_t>(k + 1));
            EXPECT_EQ(located.Page, static_cast<int32_t>(k + 1));
            EXPECT_EQ((Span{located.StartOffset, located.EndOffset}), spans[k]) << "round " << round;
        }
    }
}

// The area is the smallest of the lowest page offset, the file size and 4100, and 0 for a plain
// file. Offsets 600, 300 and 40 give 40, whatever their slots; a single page at 5000 in a file of
// 990 bytes gives 990.
TEST(DirectoryAreaBytes, BelowTheLowestPageAtMostAFullDirectory) {
    const struct {
        const char* what;
        Bytes file;
        uint32_t fileSize, area;
    } cases[] = {
        {"a plain file has none", Bytes{10}, 500, 0},
        {"no pages, a short file", fixture::Directory({}, 0), 12, 12},
        {"no pages, a long file", fixture::Directory({}, 0), 9000, 4100},
        {"a tight directory", fixture::Directory({20, 300}, 0), 990, 20},
        {"the lowest page, in any slot", fixture::Directory({600, 300, 40}, 0), 990, 40},
        {"a page past the end", fixture::Directory({5000}, 0), 990, 990},
        {"pages from 4100", fixture::Directory({4100, 4200}, 0), 4300, 4100},
        {"pages beyond 4100", fixture::Directory({8000}, 0), 9000, 4100},
    };
    for (const auto& c : cases) EXPECT_EQ(DirectoryAreaBytes(TableFrom(c.file, c.fileSize)), c.area) << c.what;
}

} // namespace
