/*
 * Checks how PlanInsertion places a further page, working only from a file's first bytes, the
 * count read and the length. Cases build a Found with File or Dcx, and Plan runs the planner on
 * it, giving a plan on success and the status either way. No file is opened, so a test can pair a
 * short block with a huge length or a read that fell short.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "filter/filter.h"
#include "format/dcx_directory.h"
#include "format_fixture.h"
#include "write/dcx_plan.h"

namespace {

using fixture::Bytes;

// The first bytes of a file and what a read of up to 4100 of them brought.
struct Found {
    Bytes block;
    int32_t got;
    int64_t length;
};

Found File(const Bytes& bytes, int64_t length) {
    // The block is 4100 bytes whatever the length, zero past the bytes given, so only `got` tells
    // how much was read. A length of -1 makes `got` -1 too.
    Bytes block = bytes;
    block.resize(DcxDirectorySize);
    return {block, static_cast<int32_t>(std::min<int64_t>(length, DcxDirectorySize)), length};
}

// A DCX file of `length` bytes whose directory lists `slots`.
Found Dcx(std::initializer_list<uint32_t> slots, int64_t length) { return File(fixture::Directory(slots, 0), length); }

std::optional<InsertPlan> Plan(const Found& f, int32_t* status) {
    InsertPlan plan{};
    *status = PlanInsertion(f.block.data(), f.got, f.length, &plan);
    if (*status != StatusSuccess) return std::nullopt;
    return plan;
}

TEST(PlanInsertion, InPlaceOrMakingRoom) {
    Bytes pages1022(DcxDirectorySize);
    StoreLe32(pages1022.data(), DcxMagic);
    // The magic and 1022 slots take 4092 bytes, so a new slot and the closing zero bring the
    // directory to exactly 4100.
    for (uint32_t k = 0; k < 1022; ++k) StoreLe32(pages1022.data() + 4 + 4 * k, 4100 + 2 * k);
    const struct {
        const char* what;
        Found file;
        int32_t pages;
        bool makesRoom, movesData;
        // The new directory needs 12 + 4 x pages bytes: 20 for two pages. A lowest page at 20
        // leaves just enough room; one at 19 must move up to 4100, a shift of 4081, which puts the
        // new page at 100 + 4081 = 4181.
        int64_t directoryBytes, shift, newPage;
    } cases[] = {
        {"a new or empty file", File({}, 0), 0, true, false, 12, 4100, 4100},
        {"a plain file becomes page 1", File(Bytes(300, 0x40), 300), 1, true, true, 16, 4100, 4400},
        {"magic alone", File({0xB1, 0x68, 0xDE, 0x3A}, 4), 0, true, false, 12, 4092, 4100},
        {"pages from 4100: nothing moves", Dcx({4100, 4200}, 4300), 2, false, false, 20, 0, 4300},
        {"the new directory just fits", Dcx({20, 60}, 100), 2, false, false, 20, 0, 100},
        {"a byte too little room", Dcx({19, 60}, 100), 2, true, true, 20, 4081, 4181},
        {"the lowest page in a later slot", Dcx({60, 16}, 100), 2, true, true, 20, 4084, 4184},
        {"a directory with pages past the end", Dcx({5000}, 4100), 1, false, false, 16, 0, 4100},
        {"1022 pages fill a directory of 4100", File(pages1022, 4100 + 2044), 1022, false, false, 4100, 0, 6144},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        const auto plan = Plan(c.file, &status);
        ASSERT_TRUE(plan) << c.what << ": status " << status;
        EXPECT_EQ(plan->Pages, c.pages) << c.what;
        EXPECT_EQ(plan->MakesRoom, c.makesRoom) << c.what;
        EXPECT_EQ(plan->MovesData, c.movesData) << c.what;
        EXPECT_EQ(plan->DirectoryBytes, c.directoryBytes) << c.what;
        EXPECT_EQ(plan->Shift, c.shift) << c.what;
        EXPECT_EQ(plan->NewPage, c.newPage) << c.what;
    }
}

TEST(PlanInsertion, TheLastPageAndTheSlotAfterTheList) {
    Bytes directory = fixture::Directory({300, 5000, 20, 600}, 0);
    directory.resize(40, 0);
    // A fifth page takes slot 4, now zero, and the closing zero moves on to slot 5, whose old
    // value the plan reports.
    StoreLe32(directory.data() + 4 + 4 * 5, 0xABCD); // after the zero slot
    int32_t status = 0;
    const auto plan = Plan(File(directory, 990), &status);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->LastPage, 600) << "the highest page below the end, not the one past it";
    EXPECT_EQ(plan->Lowest, 20);
    EXPECT_EQ(plan->SlotAfterEnd, 0xABCDu);
    EXPECT_FALSE(plan->Plain);
    const auto plain = Plan(File(Bytes(50, 1), 50), &status);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->Plain);
    EXPECT_EQ(plain->LastPage, 0);
    EXPECT_EQ(plain->SlotAfterEnd, 0u) << "a plain file's bytes are no slots";
}

TEST(PlanInsertion, Refusals) {
    Bytes full(DcxDirectorySize);
    StoreLe32(full.data(), DcxMagic);
    // A further page would need 12 + 4 x 1023 = 4104 bytes, four more than the directory has.
    for (uint32_t k = 0; k < 1023; ++k) StoreLe32(full.data() + 4 + 4 * k, 4100 + 2 * k);
    Found shortRead = Dcx({16, 66}, 116);
    shortRead.got = 10;
    Found failedRead = File({}, 0);
    failedRead.got = -1;
    // The slot 0xFFFFF800 lies past the end of its 100-byte file but still counts: the shift of
    // 4100 - 16 = 4084 would carry it beyond 32 bits.
    const struct {
        const char* what;
        Found file;
        int32_t status;
    } cases[] = {
        {"1023 pages", File(full, 4100 + 2046), StatusWriteFailed},
        {"a short directory read", shortRead, StatusReadFailed},
        {"an unknown length", Dcx({16}, -1), StatusSeekFailed},
        {"a shifted offset past 32 bits", Dcx({16, 0xFFFFF800u}, 100), StatusSeekFailed},
        {"a new page past 31 bits", File(Bytes(10, 1), int64_t{INT32_MAX} - 100), StatusSeekFailed},
        {"a failed read of an empty file is no refusal", failedRead, StatusSuccess},
    };
    for (const auto& c : cases) {
        int32_t status = 0;
        Plan(c.file, &status);
        EXPECT_EQ(status, c.status) << c.what;
    }
}

} // namespace
