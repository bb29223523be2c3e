#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "memory_kernel.h"
#include "write/dcx_insert.h"
#include "write/dcx_plan.h"

namespace {

using memory_kernel::Bytes;
using memory_kernel::Op;

constexpr const char* Name = "pages.dcx";

int32_t g_existsResult = 1;

int32_t FLTAPI FileExists(const char* name, int32_t* exists) {
    *exists = memory_kernel::HasFile(name) ? 1 : 0;
    return g_existsResult;
}

struct Inserted {
    int32_t status;
    int64_t position; // where the file stood afterwards; -1 when not opened
};

// Runs one insertion, closes the file and checks that nothing leaked.
Inserted Insert() {
    SaveRequest request{};
    request.FileName = Name;
    request.FileExists = FileExists;
    int32_t file = -1;
    Inserted r{InsertDcxPage(&request, &file), -1};
    if (file >= 0) {
        r.position = HostSeekFile(file, 0, HostSeekCurrent);
        HostCloseFile(file);
    } else {
        EXPECT_EQ(r.status, StatusWriteOpenFailed);
    }
    EXPECT_EQ(memory_kernel::OpenHandles(), 0);
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    return r;
}

// A DCX file: magic, the given slots, then `data` from offset `dataAt`.
Bytes Dcx(const std::vector<uint32_t>& slots, size_t dataAt, const Bytes& data) {
    Bytes f(std::max(dataAt, 4 + 4 * slots.size()), 0);
    StoreLe32(f.data(), DcxMagic);
    for (size_t k = 0; k < slots.size(); ++k) StoreLe32(f.data() + 4 + 4 * k, slots[k]);
    f.resize(dataAt);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

std::vector<uint32_t> SlotsOf(const Bytes& f) {
    std::vector<uint32_t> slots;
    for (size_t at = 4; at + 4 <= std::min<size_t>(f.size(), DcxDirectorySize); at += 4) {
        const uint32_t v = LoadLe32(f.data() + at);
        if (v == 0) break;
        slots.push_back(v);
    }
    return slots;
}

// A directory of `pages` pages of `pageBytes` each, placed right after the
// directory area (`dataAt` = 4 * pages + 8 packs them as tightly as allowed).
Bytes ManyPages(int pages, size_t dataAt, size_t pageBytes) {
    std::vector<uint32_t> slots;
    for (int k = 0; k < pages; ++k) slots.push_back(static_cast<uint32_t>(dataAt + k * pageBytes));
    return Dcx(slots, dataAt, Pattern(pages * pageBytes, 3));
}

class InsertDcxPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        memory_kernel::Reset();
        g_existsResult = 1;
    }
};

TEST_F(InsertDcxPageTest, ResultByKindOfFile) {
    const Bytes plain = Pattern(300, 0x40); // does not start with the magic
    const Bytes at4100 = ManyPages(2, 4100, 100);
    const Bytes shortDirectory = Dcx({16, 66}, 16, Pattern(100, 9));
    Bytes magicOnly(4);
    StoreLe32(magicOnly.data(), DcxMagic);
    const Bytes magicAndZero = Dcx({}, 8, {});

    struct Case {
        const char* what;
        std::optional<Bytes> before;
        std::vector<uint32_t> slots;            // expected directory
        std::vector<std::pair<size_t, Bytes>> data; // expected bytes at offsets
        size_t zerosFrom;                       // zeros from here to 4100 (0: not checked)
        int64_t newPage;
    } cases[] = {
        {"no file", std::nullopt, {4100}, {}, 8, 4100},
        {"an empty file", Bytes{}, {4100}, {}, 8, 4100},
        {"magic alone", magicOnly, {4100}, {}, 8, 4100},
        {"magic and a zero slot", magicAndZero, {4100}, {}, 8, 4100},
        {"a plain file becomes page 1", plain, {4100, 4400}, {{4100, plain}}, 16, 4400},
        {"first page at 4100: nothing moves", at4100, {4100, 4200, 4300},
         {{4100, Bytes(at4100.begin() + 4100, at4100.end())}}, 0, 4300},
        {"a short directory moves its pages", shortDirectory, {4100, 4150, 4200},
         {{4100, Bytes(shortDirectory.begin() + 16, shortDirectory.end())}}, 20, 4200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        if (c.before) memory_kernel::PutFile(Name, *c.before);
        const Inserted r = Insert();
        ASSERT_EQ(r.status, StatusSuccess);
        EXPECT_EQ(r.position, c.newPage);
        const Bytes after = memory_kernel::FileBytes(Name);
        ASSERT_EQ(static_cast<int64_t>(after.size()), c.newPage);
        EXPECT_EQ(LoadLe32(after.data()), DcxMagic);
        EXPECT_EQ(SlotsOf(after), c.slots);
        if (c.zerosFrom != 0) {
            EXPECT_TRUE(std::all_of(after.begin() + c.zerosFrom, after.begin() + 4100, [](uint8_t b) { return b == 0; }));
        }
        for (const auto& [at, bytes] : c.data) EXPECT_EQ(Bytes(after.begin() + at, after.begin() + at + bytes.size()), bytes);
    }
}

// A kernel may answer a read at the end of a file with a failure: for an
// empty or new file that is no missing directory.
TEST_F(InsertDcxPageTest, AFailedReadOfAnEmptyFileStartsIt) {
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "an empty file" : "no file");
        memory_kernel::Reset();
        if (exists) memory_kernel::PutFile(Name, {});
        memory_kernel::SetFault(memory_kernel::FailNth(Op::Read, 0, -1));
        const Inserted r = Insert();
        ASSERT_EQ(r.status, StatusSuccess);
        EXPECT_EQ(r.position, 4100);
        EXPECT_EQ(SlotsOf(memory_kernel::FileBytes(Name)), std::vector<uint32_t>{4100});
    }
}

TEST_F(InsertDcxPageTest, NoMoveWritesOnlyTheDirectory) {
    memory_kernel::PutFile(Name, ManyPages(2, 4100, 100));
    ASSERT_EQ(Insert().status, StatusSuccess);
    const auto writes = memory_kernel::CallsOf(Op::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].position, 0);
    EXPECT_EQ(writes[0].value, 20);
}

// pcx journals a run of pages by the plan alone: the directory that the plan
// builds must be the one the module writes, and the plan it gives after each
// page the one the module then makes, through in-place pages and moves.
TEST_F(InsertDcxPageTest, ThePlanBuildsWhatTheModuleWrites) {
    const struct {
        const char* what;
        Bytes before;
    } cases[] = {
        {"a plain file", Pattern(300, 0x40)},
        {"room for a few slots, then a move", Dcx({40, 60}, 40, Pattern(50, 5))},
        {"pages from 4100", ManyPages(2, 4100, 100)},
        {"an empty file", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        memory_kernel::PutFile(Name, c.before);
        Bytes block = c.before;
        block.resize(DcxDirectorySize, 0);
        InsertPlan plan{};
        ASSERT_EQ(PlanInsertion(block.data(), static_cast<int32_t>(std::min<size_t>(c.before.size(), DcxDirectorySize)),
                                static_cast<int64_t>(c.before.size()), &plan),
                  StatusSuccess);
        if (plan.Plain) std::fill(block.begin(), block.end(), 0);
        for (int page = 1; page <= 8; ++page) {
            SCOPED_TRACE(page);
            ASSERT_EQ(Insert().status, StatusSuccess);
            Bytes file = memory_kernel::FileBytes(Name);
            Bytes built = block;
            PutNewDirectory(plan, built.data());
            ASSERT_GE(static_cast<int64_t>(file.size()), plan.DirectoryBytes);
            EXPECT_EQ(Bytes(file.begin(), file.begin() + plan.DirectoryBytes),
                      Bytes(built.begin(), built.begin() + plan.DirectoryBytes));
            const Bytes data = Pattern(static_cast<size_t>(3 * page), static_cast<uint8_t>(page));
            file.insert(file.end(), data.begin(), data.end());
            memory_kernel::PutFile(Name, file);

            InsertPlan next{};
            ASSERT_EQ(PlanNextInsertion(plan, static_cast<int64_t>(file.size()), block.data(), &next), StatusSuccess);
            Bytes head = file;
            head.resize(DcxDirectorySize, 0);
            InsertPlan actual{};
            ASSERT_EQ(PlanInsertion(head.data(), static_cast<int32_t>(std::min<size_t>(file.size(), DcxDirectorySize)),
                                    static_cast<int64_t>(file.size()), &actual),
                      StatusSuccess);
            // Only the slot after the list may differ: what lies above the
            // directory is page data, or zeros once pages moved.
            EXPECT_EQ(next.Pages, actual.Pages);
            EXPECT_EQ(next.Lowest, actual.Lowest);
            EXPECT_EQ(next.DirectoryBytes, actual.DirectoryBytes);
            EXPECT_EQ(next.MakesRoom, actual.MakesRoom);
            EXPECT_EQ(next.MovesData, actual.MovesData);
            EXPECT_EQ(next.Shift, actual.Shift);
            EXPECT_EQ(next.NewPage, actual.NewPage);
            EXPECT_EQ(next.LastPage, actual.LastPage);
            plan = next;
        }
    }
}

TEST_F(InsertDcxPageTest, FullAndNearlyFullDirectories) {
    // 1022 pages after a full-size directory: the new slot is the last used
    // one, and the directory is exactly 4100 bytes.
    memory_kernel::PutFile(Name, ManyPages(1022, 4100, 2));
    ASSERT_EQ(Insert().status, StatusSuccess);
    Bytes after = memory_kernel::FileBytes(Name);
    std::vector<uint32_t> slots = SlotsOf(after);
    ASSERT_EQ(slots.size(), 1023u);
    EXPECT_EQ(slots.back(), 4100u + 2044u);
    EXPECT_EQ(LoadLe32(after.data() + 4096), 0u);
    EXPECT_EQ(memory_kernel::CallsOf(Op::Write).back().value, 4100);

    // 1022 pages packed behind a 4096-byte directory area move up by 4.
    memory_kernel::Reset();
    const Bytes packed = ManyPages(1022, 4096, 2);
    memory_kernel::PutFile(Name, packed);
    ASSERT_EQ(Insert().status, StatusSuccess);
    after = memory_kernel::FileBytes(Name);
    slots = SlotsOf(after);
    ASSERT_EQ(slots.size(), 1023u);
    EXPECT_EQ(slots.front(), 4100u);
    EXPECT_EQ(slots.back(), packed.size() + 4);
    EXPECT_EQ(Bytes(after.begin() + 4100, after.end()), Bytes(packed.begin() + 4096, packed.end()));

    // 1023 pages are refused before anything is written.
    memory_kernel::Reset();
    const Bytes full = ManyPages(1023, 4100, 2);
    memory_kernel::PutFile(Name, full);
    EXPECT_EQ(Insert().status, StatusWriteFailed);
    EXPECT_EQ(memory_kernel::FileBytes(Name), full);
    EXPECT_TRUE(memory_kernel::CallsOf(Op::Write).empty());
}

TEST_F(InsertDcxPageTest, MoveBufferShrinksInStepsOf1024) {
    const Bytes plain = Pattern(70000, 1);
    memory_kernel::PutFile(Name, plain);
    memory_kernel::SetFault(memory_kernel::RefuseAllocOfSize(32768));
    memory_kernel::AddFault(memory_kernel::RefuseAllocOfSize(32768 - 1024));
    ASSERT_EQ(Insert().status, StatusSuccess);

    std::vector<int64_t> pieces;
    for (const auto& w : memory_kernel::CallsOf(Op::Write)) {
        if (w.position >= 4100 && w.value > 1) pieces.push_back(w.value);
    }
    EXPECT_EQ(pieces, (std::vector<int64_t>{30720, 30720, 70000 - 2 * 30720}));
    const Bytes after = memory_kernel::FileBytes(Name);
    EXPECT_EQ(Bytes(after.begin() + 4100, after.end()), plain);
}

TEST_F(InsertDcxPageTest, RefusalsLeaveTheFileAsItWas) {
    const Bytes shortDirectory = Dcx({16, 66}, 16, Pattern(100, 9));
    struct Case {
        const char* what;
        memory_kernel::Fault fault;
        int32_t existsResult;
        int32_t status;
    } cases[] = {
        {"no directory block", memory_kernel::RefuseAllocOfSize(4100), 1, StatusNoMemory},
        {"no move buffer of any size",
         [](const memory_kernel::Call& c) -> std::optional<int64_t> {
             if (c.op == Op::Alloc && c.value != 4100) return 0;
             return std::nullopt;
         },
         1, StatusNoMemory},
        {"the directory read comes up short", memory_kernel::FailNth(Op::Read, 0, 10), 1, StatusReadFailed},
        {"the file size is unknown", memory_kernel::FailNth(Op::Seek, 1, -1), 1, StatusSeekFailed},
        {"the file cannot be opened", memory_kernel::FailNth(Op::Open, 0, -1), 1, StatusWriteOpenFailed},
        // A failed existence check must not create, and so empty, the file.
        {"FileExists fails with 0", nullptr, 0, StatusWriteOpenFailed},
        {"FileExists fails with -3", nullptr, -3, StatusWriteOpenFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_kernel::Reset();
        memory_kernel::PutFile(Name, shortDirectory);
        if (c.fault) memory_kernel::SetFault(c.fault);
        g_existsResult = c.existsResult;
        EXPECT_EQ(Insert().status, c.status);
        EXPECT_EQ(memory_kernel::FileBytes(Name), shortDirectory);
        EXPECT_TRUE(memory_kernel::CallsOf(Op::Write).empty());
        if (c.existsResult != 1) {
            EXPECT_TRUE(memory_kernel::CallsOf(Op::Open).empty());
        }
    }
}

// A page that ends with a 256-colour palette: its product is 8, and its last
// 769 bytes are the marker and the colours.
Bytes PalettePage(size_t codedBytes, int8_t planes, int8_t bits) {
    Bytes page(128, 0);
    page[0] = 10;
    page[3] = static_cast<uint8_t>(bits);
    page[65] = static_cast<uint8_t>(planes);
    const Bytes coded = Pattern(codedBytes, 0x31);
    page.insert(page.end(), coded.begin(), coded.end());
    page.push_back(12);
    const Bytes colors = Pattern(768, 0x77);
    page.insert(page.end(), colors.begin(), colors.end());
    return page;
}

// Checks that a file an insertion failed on reads as `before` did: the old
// bytes in place, and, where the file had to grow, its new end repeating the
// old one so that the last page still finds its trailing palette.
void ExpectReadsAsBefore(const Bytes& before, const Bytes& after, bool lastPageHasPalette) {
    ASSERT_GE(after.size(), before.size());
    const size_t grown = after.size() - before.size();
    if (grown == 0) {
        EXPECT_EQ(after, before);
        return;
    }
    // With a shift shorter than the palette, the copy covers the start of the
    // old palette, which nothing reads any more.
    const size_t intact = lastPageHasPalette ? std::min(before.size(), after.size() - 769) : before.size();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + intact), Bytes(before.begin(), before.begin() + intact));
    if (lastPageHasPalette) {
        EXPECT_EQ(Bytes(after.end() - 769, after.end()), Bytes(before.end() - 769, before.end()));
    }
}

// Fails every seek, read and write of one insertion in turn, outright and,
// for transfers, half way, and checks the status and the file each time.
void FailEachStepInTurn(const Bytes& before, bool lastPageHasPalette) {
    auto smallBuffer = [](const memory_kernel::Call& c) -> std::optional<int64_t> {
        if (c.op == Op::Alloc && c.value > 1024 && c.value != 4100) return 0;
        return std::nullopt;
    };
    memory_kernel::Reset();
    memory_kernel::PutFile(Name, before);
    memory_kernel::SetFault(smallBuffer);
    ASSERT_EQ(Insert().status, StatusSuccess);
    const Bytes good = memory_kernel::FileBytes(Name);
    // The last seek is Insert()'s own question for the position.
    const size_t counts[] = {memory_kernel::CallsOf(Op::Seek).size() - 1, memory_kernel::CallsOf(Op::Read).size(),
                             memory_kernel::CallsOf(Op::Write).size()};

    int failures = 0;
    for (Op op : {Op::Seek, Op::Read, Op::Write}) {
        const size_t count = counts[op == Op::Seek ? 0 : op == Op::Read ? 1 : 2];
        for (int half = 0; half < (op == Op::Seek ? 1 : 2); ++half) {
            for (size_t n = 0; n < count; ++n) {
                SCOPED_TRACE(testing::Message() << "op " << int(op) << " call " << n << (half ? " half" : ""));
                memory_kernel::Reset();
                memory_kernel::PutFile(Name, before);
                memory_kernel::SetFault(smallBuffer);
                memory_kernel::AddFault([=](const memory_kernel::Call& c) -> std::optional<int64_t> {
                    if (c.op != op || c.index != static_cast<int>(n)) return std::nullopt;
                    return op == Op::Seek ? -1 : half ? c.value / 2 : 0;
                });
                const int32_t status = Insert().status;
                const Bytes after = memory_kernel::FileBytes(Name);
                if (status == StatusSuccess) {
                    // Only the positioning seek before the directory read goes
                    // unexamined, and it changes nothing on a fresh handle.
                    EXPECT_TRUE(op == Op::Seek && n == 0);
                    EXPECT_EQ(after, good);
                    continue;
                }
                ++failures;
                const int32_t expected = op == Op::Seek ? StatusSeekFailed : op == Op::Read ? StatusReadFailed
                                                                                            : StatusWriteFailed;
                EXPECT_EQ(status, expected);
                ExpectReadsAsBefore(before, after, lastPageHasPalette);
            }
        }
    }
    EXPECT_GT(failures, 0);
}

TEST_F(InsertDcxPageTest, FailedMoveIsUndone) {
    // Two pages behind a short directory, moved 4084 up in five pieces; the
    // last page is a 256-colour one.
    const Bytes page2 = PalettePage(3000, 1, 8);
    Bytes data = Pattern(1000, 5);
    data.insert(data.end(), page2.begin(), page2.end());
    FailEachStepInTurn(Dcx({16, 1016}, 16, data), true);
}

// 1022 pages behind a packed directory: they move up by only 4, so each
// piece overlaps the one before. The last page has `bits` bits per plane.
Bytes PackedPagesEndingWith(int8_t bits) {
    Bytes packed = ManyPages(1021, 4096, 2);
    StoreLe32(packed.data() + 4 + 4 * 1021, static_cast<uint32_t>(packed.size()));
    const Bytes last = PalettePage(2000, 1, bits);
    packed.insert(packed.end(), last.begin(), last.end());
    return packed;
}

TEST_F(InsertDcxPageTest, FailedMoveByLessThanAPaletteIsUndone) {
    FailEachStepInTurn(PackedPagesEndingWith(8), true);
    // A 1-bit last page ends in coded lines, which the undo must not
    // overwrite with a copy of the old end.
    FailEachStepInTurn(PackedPagesEndingWith(1), false);
}

// Page 2 is listed past the end of the file, by `beyond` bytes. A move that
// fails after growing the file by 4084 leaves that offset inside it, where
// it ends the 256-colour page 1 for the readers.
TEST_F(InsertDcxPageTest, FailedMoveOverAnOffsetPastTheEndIsUndone) {
    // A 256-colour page with its palette, and one stored without, whose coded
    // bytes then run to the old end.
    for (const bool withPalette : {true, false}) {
        Bytes page = PalettePage(withPalette ? 200 : 1500, 1, 8);
        if (!withPalette) page.resize(page.size() - 769);
        const size_t length = 16 + page.size();
        for (size_t beyond : {size_t{0}, size_t{100}, size_t{2000}}) {
            SCOPED_TRACE(testing::Message() << (withPalette ? "with" : "without") << " its palette, offset "
                                            << beyond << " past the end");
            const auto stale = static_cast<uint32_t>(length + beyond);
            const Bytes before = Dcx({16, stale}, 16, page);
            memory_kernel::Reset();
            memory_kernel::PutFile(Name, before);
            memory_kernel::SetFault(memory_kernel::FailNth(Op::Write, 1)); // the move's first piece
            ASSERT_EQ(Insert().status, StatusWriteFailed);

            const Bytes after = memory_kernel::FileBytes(Name);
            ASSERT_EQ(after.size(), length + 4084);
            if (!withPalette) {
                // Nothing gives way to a copy of the end, which would
                // overwrite coded bytes; page 2 finds only zeros.
                EXPECT_EQ(Bytes(after.begin(), after.begin() + length), before);
                EXPECT_TRUE(std::all_of(after.begin() + length, after.end(), [](uint8_t b) { return b == 0; }));
                continue;
            }
            // The old palette makes way for its copy where it would be overlapped.
            const size_t intact = std::min<size_t>(length, stale - 769);
            EXPECT_EQ(Bytes(after.begin(), after.begin() + intact), Bytes(before.begin(), before.begin() + intact));
            // Page 1 now ends at the stale offset (or at the old end, when it is
            // that offset) and finds its palette there; page 2 finds only zeros.
            EXPECT_EQ(Bytes(after.begin() + stale - 769, after.begin() + stale), Bytes(before.end() - 769, before.end()));
            EXPECT_TRUE(std::all_of(after.begin() + stale, after.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(InsertDcxPageTest, FailedInsertionsWithoutMoveAreUndone) {
    FailEachStepInTurn(ManyPages(2, 4100, 100), false);
    FailEachStepInTurn(Pattern(3000, 2), false); // a plain file turned into a DCX file
}

} // namespace
