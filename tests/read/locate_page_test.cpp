#include <gtest/gtest.h>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"
#include "read/page_reader.h"

namespace {

using fixture::Bytes;
using fixture::Directory;

struct Expected {
    int32_t page;
    uint32_t start;
    uint32_t end;
};

// All requests of one case share a single expected location, so requests that should give
// different pages need cases of their own.
struct LocateCase {
    const char* what;
    Bytes file;
    std::vector<int32_t> requests;
    Expected expected;
};

// Added bytes are zeros, so a padded directory reads on as empty slots; a size below the current
// one cuts bytes off.
Bytes Sized(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// A full directory of 1023 pages, ten bytes apart from 4100, in a file of
// 14400 bytes. The 1024th slot holds an offset that would end page 1023 at
// 14325 if it were ever read.
Bytes FullDirectory() {
    // The magic and 1024 slots fill bytes 0 to 4099, so page 1 at 4100 follows directly and page
    // 1023 starts at 4100 + 10 * 1022 = 14320.
    Bytes file(14400);
    StoreLe32(file.data(), DcxMagic);
    for (uint32_t k = 0; k < 1023; ++k) StoreLe32(file.data() + 4 + 4 * k, 4100 + 10 * k);
    StoreLe32(file.data() + 4 + 4 * 1023, 4100 + 10 * 1022 + 5);
    return file;
}

std::vector<LocateCase> Cases() {
    const Bytes plain = Sized({10, 5, 1}, 500);
    // The magic, three slots and the closing zero take 20 bytes, so the page at offset 20 starts
    // right behind them.
    const Bytes inOrder = Sized(Directory({20, 300, 600}, 0), 990);
    // The same offsets in another order: a page must end at the nearest higher offset, not at the
    // offset in the next slot.
    const Bytes outOfOrder = Sized(Directory({600, 20, 300}, 0), 990);
    return {
        {"plain file, any request", plain, {0, 1, 2, -7, 999}, {1, 0, 500}},
        {"page 2 ends at page 3", inOrder, {2}, {2, 300, 600}},
        {"last page ends at the file size", inOrder, {3}, {3, 600, 990}},
        {"a request past the last page gives the last", inOrder, {7, 1023, 1024, INT32_MAX}, {3, 600, 990}},
        {"requests below 1 give page 1", inOrder, {0, -5, INT32_MIN}, {1, 20, 300}},
        {"out of order: the highest page runs to the end", outOfOrder, {1}, {1, 600, 990}},
        {"out of order: the lowest page ends at the next above it", outOfOrder, {2}, {2, 20, 300}},
        {"out of order: the middle page", outOfOrder, {3}, {3, 300, 600}},
        {"a repeated offset does not end its own page", Sized(Directory({20, 300, 300, 600}, 0), 990), {2},
         {2, 300, 600}},
        {"nor the other page at that offset", Sized(Directory({20, 300, 300, 600}, 0), 990), {3}, {3, 300, 600}},
        {"offsets at or past the end never end a page", Sized(Directory({20, 990, 5000}, 0), 990), {1}, {1, 20, 990}},
        {"a page past the end is located all the same", Sized(Directory({20, 990, 5000}, 0), 990), {3},
         {3, 5000, 990}},
        {"offsets compare unsigned", Sized(Directory({20, 0x80000000u}, 0), 990), {1}, {1, 20, 990}},
        {"a directory without pages", Directory({}, 4100), {1, 5}, {0, 0, 4100}},
        {"magic in a 12-byte file: missing slots are zero", Directory({4100}, 0), {1, 2}, {1, 4100, 12}},
        {"a file shorter than the magic is plain", Bytes{0xB1, 0x68, 0xDE}, {1}, {1, 0, 3}},
        {"an empty file is plain", Bytes{}, {1}, {1, 0, 0}},
        {"1023 pages: requests at and past the limit", FullDirectory(), {1023, 1024, 5000}, {1023, 14320, 14400}},
        {"1023 pages: page 1 ends at page 2", FullDirectory(), {1}, {1, 4100, 4110}},
        {"5 pages and a request of 1024", fixture::Dcx({Bytes(10), Bytes(10), Bytes(10), Bytes(10), Bytes(10)}),
         {1024}, {5, 4140, 4150}},
    };
}

TEST(LocatePage, Cases) {
    for (const LocateCase& c : Cases()) {
        for (int32_t request : c.requests) {
            memory_kernel::Reset();
            memory_kernel::PutFile("f", c.file);
            const int32_t file = memory_kernel::OpenForHost("f");
            PageLocation found{-99, 7, 7};
            ASSERT_EQ(LocatePage(file, request, &found), 1) << c.what;
            EXPECT_EQ(found.Page, c.expected.page) << c.what << ", request " << request;
            EXPECT_EQ(found.StartOffset, c.expected.start) << c.what << ", request " << request;
            EXPECT_EQ(found.EndOffset, c.expected.end) << c.what << ", request " << request;
            // A 4100-byte read, and one more only to find the end of a
            // shorter file; the block freed, the file left at its end.
            const auto reads = memory_kernel::CallsOf(memory_kernel::Op::Read);
            const bool shorter = c.file.size() < 4100;
            ASSERT_EQ(reads.size(), shorter && !c.file.empty() ? 2u : 1u) << c.what;
            EXPECT_EQ(reads[0].value, 4100);
            EXPECT_EQ(reads[0].position, 0);
            EXPECT_EQ(reads.back().result, shorter ? 0 : 4100) << c.what;
            EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
            uint8_t byte;
            EXPECT_EQ(HostReadFile(file, &byte, 1), 0) << c.what;
        }
    }
}

// The refused block is the 4100-byte one for the directory. The three distinct starting values
// show whether any field was overwritten before StatusNoMemory came back.
TEST(LocatePage, NoMemoryTouchesNeitherFileNorLocation) {
    memory_kernel::Reset();
    memory_kernel::PutFile("f", Directory({20}, 100));
    const int32_t file = memory_kernel::OpenForHost("f");
    memory_kernel::SetFault(memory_kernel::RefuseAllocOfSize(4100));
    PageLocation found{-99, 7, 8};
    EXPECT_EQ(LocatePage(file, 1, &found), StatusNoMemory);
    EXPECT_EQ(found.Page, -99);
    EXPECT_EQ(found.StartOffset, 7u);
    EXPECT_EQ(found.EndOffset, 8u);
    EXPECT_TRUE(memory_kernel::CallsOf(memory_kernel::Op::Seek).empty());
    EXPECT_TRUE(memory_kernel::CallsOf(memory_kernel::Op::Read).empty());
}

TEST(LocatePage, KernelFaults) {
    const Bytes file = Directory({20, 40}, 100);
    const struct {
        const char* what;
        memory_kernel::Fault fault;
        int32_t status;
        uint32_t end;
    } cases[] = {
        {"a directory read short once goes on", memory_kernel::FailNth(memory_kernel::Op::Read, 0, 6), 1, 100},
        {"a failed directory read", memory_kernel::FailNth(memory_kernel::Op::Read, 0, -1), StatusReadFailed, 0},
        {"a read failing after a short one", memory_kernel::FailNth(memory_kernel::Op::Read, 1, -1),
         StatusReadFailed, 0},
        {"no end of the file: the last page runs to the last offset",
         memory_kernel::FailNth(memory_kernel::Op::Seek, 1, -1), 1, UINT32_MAX},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("f", file);
        const int32_t handle = memory_kernel::OpenForHost("f");
        memory_kernel::SetFault(c.fault);
        memory_kernel::AddFault(memory_kernel::FailNth(memory_kernel::Op::Read, 0, 6));
        PageLocation found{-99, 7, 8};
        EXPECT_EQ(LocatePage(handle, 2, &found), c.status) << c.what;
        const PageLocation expected = c.status == 1 ? PageLocation{2, 40, c.end} : PageLocation{-99, 7, 8};
        EXPECT_EQ(found.Page, expected.Page) << c.what;
        EXPECT_EQ(found.StartOffset, expected.StartOffset) << c.what;
        EXPECT_EQ(found.EndOffset, expected.EndOffset) << c.what;
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0) << c.what;
    }
}

} // namespace
