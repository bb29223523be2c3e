// fltLoad's checks, failures and releases, callback protocol and bitmap fields.
#include <gtest/gtest.h>

#include <string>

#include "format/bytes.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"

namespace {

using fixture::Bytes;
using memory_kernel::Op;

// Records every row it is handed; returns `stopWith` on row `stopAt`.
struct Recorder {
    // Row numbers start at 0, so the default of -1 matches no row and the recorder lets the whole
    // page through.
    int32_t stopAt = -1;
    int32_t stopWith = 1;
    std::vector<uint32_t> flags;
    std::vector<int32_t> rows;
    std::vector<Bytes> lines;
    // Length of the kernel log at the moment of the stop. Entries from this index on are calls
    // made after the callback gave its answer, which lets a test check what still happens then.
    size_t logAtStop = 0;
    size_t keep = 0; // bytes of each row to keep; the bitmap's BytesPerLine when 0
};

// The context carries the Recorder's address as an integer, so that object must outlive the load.
// The fixed count of 1 and the 0x5EED user data check that the loader hands over single rows and
// passes the host's value through unchanged.
int32_t FLTAPI Record(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t flags, int32_t row,
                      int32_t count, uintptr_t userData) {
    auto* r = reinterpret_cast<Recorder*>(context);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(userData, 0x5EEDu);
    r->flags.push_back(flags);
    r->rows.push_back(row);
    const size_t keep = r->keep ? r->keep : static_cast<size_t>(bitmap->BytesPerLine);
    // The bytes are copied, since the line buffer they come from is released before fltLoad
    // returns; the tests look at the rows only after that.
    r->lines.emplace_back(line, line + keep);
    if (row == r->stopAt) {
        r->logAtStop = memory_kernel::Log().size();
        return r->stopWith;
    }
    return 1;
}

// One load with its own bitmap and recorder, ready to run with defaults that a test overrides
// field by field. The request holds the addresses of the two sibling members, so a copied or moved
// Load would still write into the object it came from; construct it in place.
struct Load {
    BitmapDesc bitmap{};
    LoadRequest request{};
    Recorder recorder;

    explicit Load(const char* name = "page") {
        // A depth has to be set, because fltLoad checks it before anything else: 2 is refused with
        // StatusBadBitsPerPixel, while 24 is accepted. The load then replaces it with the page's
        // own depth.
        bitmap.BitsPerPixel = 24;
        request.FileName = name;
        request.Bitmap = &bitmap;
        request.LineCallback = Record;
        request.UserData = 0x5EED;
        request.CallbackContext = reinterpret_cast<uintptr_t>(&recorder);
        request.Page = 1;
        request.ReadBufferSize = 4096;
    }
    int32_t Run() { return fltLoad(&request); }
};

// The releases in the kernel log, in order, blocks named by their size.
std::vector<std::string> Releases() {
    // Walks the log once and drops every other operation, so the result shows order among releases
    // only. A freed block is told apart by its size, which is why the pages below are chosen to
    // give the plane, merged and read buffers different sizes: "free 4100" is the directory block,
    // "free 14" a plane buffer.
    std::vector<std::string> out;
    for (const auto& c : memory_kernel::Log()) {
        if (c.op == Op::Close) out.push_back("close");
        if (c.op == Op::Free) out.push_back("free " + std::to_string(c.value));
        if (c.op == Op::FreeBitmap) out.push_back("free bitmap");
    }
    return out;
}

// Codes count * bytes equal bytes as one stream, with no regard to where a row ends: Rows(8, 6,
// 0x5A) stands for 48 bytes, eight rows of three 2-byte planes.
Bytes Rows(int count, int bytes, uint8_t value) { return fixture::CodeRuns(Bytes(static_cast<size_t>(count * bytes), value)); }

// 3 planes of 1 bit, 16 x 8, 2 bytes a plane: plane buffer 14 bytes, merged
// line 28, read buffer 4096.
const Bytes Planar = fixture::Page(fixture::Header(3, 1, 16, 8, 2), Rows(8, 6, 0x5A));
// 1 bit, 8 x 8: single line buffer 24.
const Bytes Mono = fixture::Page(fixture::Header(1, 1, 8, 8, 2), Rows(8, 2, 0x0F));
// 8 bits with its block: single line buffer 24.
const Bytes Indexed = fixture::Concat({fixture::Page(fixture::Header(1, 8, 4, 8, 4), Rows(8, 4, 7)),
                                       fixture::TrailingBlock(std::vector<uint8_t>(768, 3))});

// Strikes by target and not by call number, so a case keeps its meaning if the loader seeks more
// or less often beforehand. Only seeks from the start of the file match. With a 128-byte header,
// offset 128 is the coded data, and the file size minus 769 is the marker byte in front of the 768
// palette bytes.
memory_kernel::Fault FailSeekTo(int64_t offset) {
    return [=](const memory_kernel::Call& c) -> std::optional<int64_t> {
        if (c.op == Op::Seek && c.flags == HostSeekStart && c.value == offset) return -1;
        return std::nullopt;
    };
}

// Refuses a listed size each time it is asked for. The lambda holds its own copy of the list, so
// the fault stays valid after this function has returned.
memory_kernel::Fault RefuseSizes(std::vector<int64_t> sizes) {
    return [=](const memory_kernel::Call& c) -> std::optional<int64_t> {
        for (int64_t size : sizes) {
            if (c.op == Op::Alloc && c.value == size) return 0;
        }
        return std::nullopt;
    };
}

// Moves the window's minimum and leaves its maximum where it was, which shrinks the window: an
// xMin of 8 on a page 8 pixels wide leaves a width of 0. The rest of the header stays that of a
// loadable page, so a refusal can only come from the window.
PcxHeader Shifted(int xMin, int yMin) {
    PcxHeader h = fixture::Header(1, 1, 8, 8, 2);
    h.XMin = static_cast<int16_t>(xMin);
    h.YMin = static_cast<int16_t>(yMin);
    return h;
}

// PCX files carry 10 in this byte. Nothing else in the header is changed, so the refusal is tied
// to this byte alone.
PcxHeader Maker11() {
    PcxHeader h = fixture::Header(1, 1, 8, 8, 2);
    h.Manufacturer = 11;
    return h;
}

// One way for a load to fail before its first row. An empty fault means that the file or the
// request itself is the cause. The releases are compared as a whole list, so a missing, extra or
// reordered release fails the case; liveBitmaps is the number of bitmap storages left afterwards.
struct FailureCase {
    const char* what;
    Bytes file;
    memory_kernel::Fault fault;
    int32_t readBufferSize;
    bool storageGiven;
    int32_t status;
    std::vector<std::string> releases;
    int liveBitmaps;
};

// The expected lists follow how far the load got. The directory block goes first, then the file is
// closed, then line buffers are freed newest first (28 before 14), and the bitmap comes last.
// Failures before the storage step leave the bitmap alone, even one the host brought along. From
// that step on it is freed whoever allocated it, and the release is called even when the storage
// was refused.
TEST(Load, FailuresReleaseInOrder) {
    const FailureCase cases[] = {
        {"open fails", Planar, memory_kernel::FailNth(Op::Open, 0, -1), 4096, false, StatusOpenFailed, {}, 0},
        {"no directory block", Planar, memory_kernel::RefuseAllocOfSize(4100), 4096, false, StatusNoMemory, {"close"},
         0},
        {"header of 100 bytes", Bytes(100, 10), nullptr, 4096, false, StatusNotPcxPage, {"free 4100", "close"}, 0},
        {"manufacturer 11", fixture::Page(Maker11(), {}), nullptr, 4096, false, StatusNotPcxPage,
         {"free 4100", "close"}, 0},
        {"DCX without pages", fixture::Directory({}, 4100), nullptr, 4096, false, StatusNotPcxPage,
         {"free 4100", "close"}, 0},
        {"seek to the block fails", Indexed, FailSeekTo(static_cast<int64_t>(Indexed.size()) - 769), 4096, false,
         StatusSeekFailed, {"free 4100", "close", "free bitmap"}, 0},
        {"no plane buffer", Planar, memory_kernel::RefuseAllocOfSize(14), 4096, false, StatusNoMemory,
         {"free 4100", "close", "free bitmap"}, 0},
        {"no merged-line buffer", Planar, memory_kernel::RefuseAllocOfSize(28), 4096, false, StatusNoMemory,
         {"free 4100", "close", "free 14", "free bitmap"}, 0},
        {"no single line buffer", Mono, memory_kernel::RefuseAllocOfSize(24), 4096, false, StatusNoMemory,
         {"free 4100", "close", "free bitmap"}, 0},
        {"the host's own storage is released too", Mono, memory_kernel::RefuseAllocOfSize(24), 4096, true,
         StatusNoMemory, {"free 4100", "close", "free bitmap"}, 0},
        {"no read buffer of any size", Planar, RefuseSizes({1500, 476}), 1500, false, StatusNoMemory,
         {"free 4100", "close", "free 28", "free 14", "free bitmap"}, 0},
        {"read buffer size 0", Mono, nullptr, 0, false, StatusNoMemory,
         {"free 4100", "close", "free 24", "free bitmap"}, 0},
        {"negative read buffer size", Mono, nullptr, -5, false, StatusNoMemory,
         {"free 4100", "close", "free 24", "free bitmap"}, 0},
        // Reads: the directory, its end, the header, then the data.
        {"a failed directory read", Planar, memory_kernel::FailNth(Op::Read, 0, -1), 4096, false, StatusReadFailed,
         {"free 4100", "close"}, 0},
        // Without the file's end, the palette is looked for beyond the reach.
        {"no end of the file for the palette", Indexed, memory_kernel::FailNth(Op::Seek, 1, -1), 4096, false,
         StatusSeekFailed, {"free 4100", "close", "free bitmap"}, 0},
        {"the seek to the page misses", Planar, memory_kernel::FailNth(Op::Seek, 2, 5), 4096, false, StatusSeekFailed,
         {"free 4100", "close"}, 0},
        {"a failed header read", Planar, memory_kernel::FailNth(Op::Read, 2, -1), 4096, false, StatusReadFailed,
         {"free 4100", "close"}, 0},
        {"a window no pixel wide", fixture::Page(Shifted(8, 0), Rows(8, 2, 1)), nullptr, 4096, false,
         StatusNotPcxPage, {"free 4100", "close"}, 0},
        {"a window of no rows", fixture::Page(Shifted(0, 9), Rows(8, 2, 1)), nullptr, 4096, true, StatusNotPcxPage,
         {"free 4100", "close"}, 1},
        {"storage refused", Planar, memory_kernel::FailNth(Op::AllocBitmap, 0), 4096, false, StatusNoMemory,
         {"free 4100", "close", "free bitmap"}, 0},
        {"no palette handle", Mono, memory_kernel::FailNth(Op::CreatePalette, 0, 0), 4096, false, StatusNoMemory,
         {"free 4100", "close", "free bitmap"}, 0},
        {"the seek back to the coded data fails", Indexed, FailSeekTo(128), 4096, false, StatusSeekFailed,
         {"free 4100", "close", "free bitmap"}, 0},
        {"a failed read of the block", Indexed, memory_kernel::FailNth(Op::Read, 3, -1), 4096, false,
         StatusReadFailed, {"free 4100", "close", "free bitmap"}, 0},
        {"a failed read of the data before the first row", Mono, memory_kernel::FailNth(Op::Read, 3, -1), 4096,
         false, StatusReadFailed, {"free 4100", "close", "free 4096", "free 24", "free bitmap"}, 0},
    };
    for (const FailureCase& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", c.file);
        // Reset comes first and the fault is set on the fresh kernel, so call numbers such as
        // "read 3" count from the start of this case.
        if (c.fault) memory_kernel::SetFault(c.fault);
        Load load;
        load.request.ReadBufferSize = c.readBufferSize;
        if (c.storageGiven) {
            HostAllocBitmap(&load.bitmap, 8, 8, 1);
            load.bitmap.Flags = BitmapStorageAllocated;
            // The host's own allocation above was logged as well. Clearing the log leaves only
            // fltLoad's calls, which the check for AllocBitmap calls further down depends on.
            memory_kernel::ClearLog();
        }
        EXPECT_EQ(load.Run(), c.status) << c.what;
        EXPECT_EQ(Releases(), c.releases) << c.what;
        // Every case here fails before a row is handed over. That is what entitles the loader to
        // free the bitmap: the host has seen nothing of it yet.
        EXPECT_TRUE(load.recorder.rows.empty()) << c.what;
        EXPECT_EQ(memory_kernel::OpenHandles(), 0) << c.what;
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0) << c.what;
        EXPECT_EQ(memory_kernel::LiveBitmaps(), c.liveBitmaps) << c.what;
        // A page that is refused as such is refused on its header or directory, before any storage
        // is requested.
        if (c.status == StatusNotPcxPage) {
            EXPECT_TRUE(memory_kernel::CallsOf(Op::AllocBitmap).empty()) << c.what;
        }
    }
}

// The data read fails, or ends, after rows were handed over: a failure keeps
// the bitmap's storage, as a callback's stop does; the end is no failure, and
// the rows it leaves are zeros.
TEST(Load, DataReadFailsOrEndsAfterTheFirstRow) {
    // 48 bytes make eight rows of three 2-byte planes. The values 1 to 48 are all different, so a
    // row that is shifted or repeated cannot pass for the right one.
    Bytes raw(48);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i + 1);
    const Bytes page = fixture::Page(fixture::Header(3, 1, 16, 8, 2), fixture::CodeLiterally(raw));
    memory_kernel::Reset();
    memory_kernel::PutFile("page", page);
    Load clean;
    clean.request.ReadBufferSize = 2;
    ASSERT_EQ(clean.Run(), 1);
    // -1 is a failed read and 0 is the end of the file. Rows 0, 1 and 2 use up reads 3 to 11,
    // three reads each, so read 12 is the first one for row 3 and exactly three rows are complete
    // when it strikes.
    for (const int64_t answer : {int64_t{-1}, int64_t{0}}) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", page);
        // Reads 0 to 2 are the directory, its end and the header; each later
        // one brings two coded bytes, and a row takes six.
        memory_kernel::SetFault(memory_kernel::FailNth(Op::Read, 12, answer));
        Load load;
        load.request.ReadBufferSize = 2;
        const int32_t status = load.Run();
        const auto& rows = load.recorder.lines;
        if (answer < 0) {
            EXPECT_EQ(status, StatusReadFailed);
            ASSERT_EQ(rows.size(), 3u);
            // Once rows have been handed over, the close comes after the buffers and the bitmap is
            // not released. A failure before the first row closes the file ahead of the buffers
            // and ends by freeing the bitmap.
            EXPECT_EQ(Releases(), (std::vector<std::string>{"free 4100", "free 2", "free 28", "free 14", "close"}));
            EXPECT_EQ(memory_kernel::LiveBitmaps(), 1);
        } else {
            EXPECT_EQ(status, 1);
            ASSERT_EQ(rows.size(), 8u);
            // The file still holds the remaining bytes, so a zero last row shows that a single
            // empty answer ends the data for the rest of the load.
            EXPECT_EQ(rows[7], Bytes(rows[7].size(), 0));
        }
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rows[i], clean.recorder.lines[i]) << answer;
        EXPECT_EQ(memory_kernel::OpenHandles(), 0);
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
    }
}

// A slot that points into a page's coded data ends the page there for its
// palette only: the rows are decoded on past it, as the page holds them.
TEST(Load, DecodesPastTheNextSlot) {
    Bytes raw(16);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(3 * i + 1);
    const Bytes page = fixture::Page(fixture::Header(1, 1, 8, 8, 2), fixture::CodeLiterally(raw));
    Bytes book = fixture::Dcx({page});
    // The slots are 4 bytes each and follow a 4-byte signature, so offset 8 is the second one. The
    // values 1 to 46 are coded as one byte each, so four bytes in is the start of row 2; a decoder
    // that stopped at the slot would give zeros from there on.
    StoreLe32(book.data() + 8, 4100 + 128 + 4); // page 2: four bytes into page 1's data
    for (const Bytes& file : {page, book}) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", file);
        Load load;
        // Keeps the two bytes a plane line holds, so the comparison does not depend on how far the
        // bitmap pads its rows.
        load.recorder.keep = 2;
        ASSERT_EQ(load.Run(), 1);
        ASSERT_EQ(load.recorder.lines.size(), 8u);
        for (size_t row = 0; row < 8; ++row) {
            EXPECT_EQ(load.recorder.lines[row], Bytes(raw.begin() + 2 * row, raw.begin() + 2 * row + 2)) << row;
        }
    }
}

// The order of the checks shows in the first load, which has both a bad depth and no name, and
// reports the depth. The kernel is not reset between the three loads, so a single logged call at
// the end, the failed open, proves that the first two made none and that nothing is allocated
// ahead of the open.
TEST(Load, RefusesBeforeTouchingAnything) {
    memory_kernel::Reset();
    Load badDepth;
    badDepth.bitmap.BitsPerPixel = 2;
    badDepth.request.FileName = nullptr;
    EXPECT_EQ(badDepth.Run(), StatusBadBitsPerPixel);
    Load noName;
    noName.bitmap.BitsPerPixel = 32;
    noName.request.FileName = nullptr;
    EXPECT_EQ(noName.Run(), StatusNoFileName);
    Load missing("missing");
    EXPECT_EQ(missing.Run(), StatusOpenFailed);
    ASSERT_EQ(memory_kernel::Log().size(), 1u);
    EXPECT_EQ(memory_kernel::Log()[0].flags, HostOpenForLoad);
    EXPECT_EQ(memory_kernel::Log()[0].mode, HostModeRead);
}

// A callback answer other than 1 ends the load and becomes its status as it stands, whether it is
// 0, negative or positive. Row 5 itself is recorded, and row 6 is never offered.
TEST(Load, CallbackStopsAtRow5) {
    for (int32_t stopWith : {0, -3, 2}) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", Planar);
        Load load;
        load.request.ReadBufferSize = 2; // a read for every two coded bytes
        load.recorder.stopAt = 5;
        load.recorder.stopWith = stopWith;
        EXPECT_EQ(load.Run(), stopWith);
        EXPECT_EQ(load.recorder.rows, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
        const auto& log = memory_kernel::Log();
        for (size_t i = load.recorder.logAtStop; i < log.size(); ++i) EXPECT_NE(log[i].op, Op::Read) << stopWith;
        EXPECT_EQ(Releases(), (std::vector<std::string>{"free 4100", "free 2", "free 28", "free 14", "close"}));
        EXPECT_EQ(memory_kernel::OpenHandles(), 0);
        EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
        EXPECT_EQ(memory_kernel::LiveBitmaps(), 1); // the bitmap keeps its storage
    }
}

TEST(Load, ReadBufferRetried1024Smaller) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", Mono);
    memory_kernel::SetFault(memory_kernel::RefuseAllocOfSize(3 * 1024));
    // Added beside the first fault, so both sizes are refused and the third attempt, 1024, is the
    // one that succeeds.
    memory_kernel::AddFault(memory_kernel::RefuseAllocOfSize(2 * 1024));
    Load load;
    load.request.ReadBufferSize = 3 * 1024;
    ASSERT_EQ(load.Run(), 1);
    std::vector<int64_t> sizes;
    for (const auto& c : memory_kernel::CallsOf(Op::Alloc)) sizes.push_back(c.value);
    // 4100 is the directory and 24 the line buffer; the rest are the tries for the read buffer,
    // each 1024 below the last.
    EXPECT_EQ(sizes, (std::vector<int64_t>{4100, 24, 3072, 2048, 1024}));
    // The directory (a read, and one that finds the end), the header, then the data.
    const auto reads = memory_kernel::CallsOf(Op::Read);
    ASSERT_GE(reads.size(), 4u);
    // The loader must ask for the size it was granted and not the size requested: reading 3072
    // bytes into a block of 1024 would run past its end. Position 128 is the first byte after the
    // header.
    EXPECT_EQ(reads[3].value, 1024);
    EXPECT_EQ(reads[3].position, 128);
    EXPECT_EQ(load.recorder.lines[7][0], 0x0F);

    // The attempts end before a block of 0 bytes, which could hold no data.
    memory_kernel::Reset();
    memory_kernel::PutFile("page", Mono);
    memory_kernel::SetFault(RefuseSizes({1500, 476}));
    Load none;
    none.request.ReadBufferSize = 1500;
    EXPECT_EQ(none.Run(), StatusNoMemory);
    sizes.clear();
    for (const auto& c : memory_kernel::CallsOf(Op::Alloc)) sizes.push_back(c.value);
    // After 1500 comes 476, and another 1024 less would be negative, so the load gives up with
    // StatusNoMemory after two tries.
    EXPECT_EQ(sizes, (std::vector<int64_t>{4100, 24, 1500, 476}));
}

// Bits 1 and 2 are set on every row, 4 marks the first and 8 the last. A middle row gives 3, the
// first of several 7, the last 11, and the sole row of a page has them all: 15.
TEST(Load, RowFlags) {
    const struct {
        int height;
        std::vector<uint32_t> flags;
    } cases[] = {
        {1, {15}},
        {2, {7, 11}},
        {3, {7, 3, 11}},
    };
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", fixture::Page(fixture::Header(1, 8, 2, c.height, 2), Rows(c.height, 2, 1)));
        Load load;
        ASSERT_EQ(load.Run(), 1);
        EXPECT_EQ(load.recorder.flags, c.flags) << c.height;
        std::vector<int32_t> rows(static_cast<size_t>(c.height));
        for (int i = 0; i < c.height; ++i) rows[i] = i;
        EXPECT_EQ(load.recorder.rows, rows);
    }
}

// Changes the height through the loader's own descriptor while the load is running, then records
// the row as usual.
int32_t FLTAPI ShrinkToTwoRows(uintptr_t context, BitmapDesc* bitmap, const uint8_t* line, uint32_t flags,
                               int32_t row, int32_t count, uintptr_t userData) {
    bitmap->Height = 2;
    return Record(context, bitmap, line, flags, row, count, userData);
}

// The page has eight rows. Row 0 gets its flags before the callback runs, hence 7; by row 1 the
// height is 2, so that row is flagged as the last with 11 and no third one follows.
TEST(Load, HeightIsReadAgainAfterEveryRow) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", Mono);
    Load load;
    load.request.LineCallback = ShrinkToTwoRows;
    ASSERT_EQ(load.Run(), 1);
    EXPECT_EQ(load.recorder.flags, (std::vector<uint32_t>{7, 11}));
}

// Of the orders tried, 1 survives the load and the others come back as 0. The view perspective is
// set to 0 whatever the host put there.
TEST(Load, OrderAndViewPerspective) {
    const struct {
        int32_t before, after;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 0}, {-1, 0}};
    for (const auto& c : cases) {
        memory_kernel::Reset();
        memory_kernel::PutFile("page", Mono);
        Load load;
        load.bitmap.Order = c.before;
        load.bitmap.ViewPerspective = 2;
        ASSERT_EQ(load.Run(), 1);
        EXPECT_EQ(load.bitmap.Order, c.after) << c.before;
        EXPECT_EQ(load.bitmap.ViewPerspective, 0) << c.before;
    }
}

// With the flag set, the host's Height and BytesPerLine rule over the page's own, and no storage
// is requested. Depth, palette and resolution are still the loader's to fill in, so the handle
// 0x77 is replaced.
TEST(Load, StorageGivenByTheHost) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", Mono);
    Load load;
    load.bitmap.Flags = BitmapStorageAllocated;
    load.bitmap.Height = 10;        // two rows past the page's eight
    load.bitmap.BytesPerLine = 100; // far past the 2 bytes a plane line holds
    load.bitmap.Palette = 0x77;
    ASSERT_EQ(load.Run(), 1);
    EXPECT_TRUE(memory_kernel::CallsOf(Op::AllocBitmap).empty());
    ASSERT_EQ(load.recorder.rows.size(), 10u);
    // Two decoded bytes are followed by 98 zeros. Row 9 lies past the page's eight rows and is
    // handed over as zeros too, not skipped.
    Bytes first(100, 0);
    first[0] = first[1] = 0x0F;
    EXPECT_EQ(load.recorder.lines[0], first);
    EXPECT_EQ(load.recorder.lines[9], Bytes(100, 0));
    EXPECT_EQ(load.bitmap.ColorCount, 2);
    EXPECT_NE(load.bitmap.Palette, 0x77u);
    EXPECT_EQ(load.bitmap.XResolution, 72);
    EXPECT_EQ(load.bitmap.YResolution, 72);
    EXPECT_EQ(memory_kernel::LiveBlocks(), 0);
}

// A height of 0 is a success without any callback. The file is still opened and has to be closed
// again.
TEST(Load, NoRows) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", Mono);
    Load given;
    given.bitmap.Flags = BitmapStorageAllocated;
    given.bitmap.Height = 0;
    EXPECT_EQ(given.Run(), 1);
    EXPECT_TRUE(given.recorder.rows.empty());
    EXPECT_EQ(memory_kernel::CallsOf(Op::Open).size(), 1u);
    EXPECT_EQ(memory_kernel::OpenHandles(), 0);

}

// A 24-bit page sets the colour count to 0 but leaves the host's palette handle as it was, so a
// host must look at ColorCount before it takes Palette for one that belongs to the page.
TEST(Load, TwentyFourBitPaletteLeftAlone) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", fixture::Page(fixture::Header(3, 8, 2, 1, 2), Rows(1, 6, 4)));
    Load load;
    load.bitmap.Palette = 0x77;
    load.bitmap.ColorCount = 9;
    ASSERT_EQ(load.Run(), 1);
    EXPECT_EQ(load.bitmap.ColorCount, 0);
    EXPECT_EQ(load.bitmap.Palette, 0x77u);
    EXPECT_TRUE(memory_kernel::CallsOf(Op::CreatePalette).empty());
}

} // namespace
