// The stand-in kernel behaves as the module relies on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kernel/quarvexk.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own, made before the body runs and deleted with its contents
// afterwards.
class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep runs that overlap in time from sharing
        // files.
        dir = fs::temp_directory_path() /
              ("quarvexk-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const char* name) const { return (dir / name).string(); }

    static void Write(const std::string& path, const std::string& text) {
        // The temporary stream is closed at the end of this statement, so the text has reached the
        // file before a test opens it through the kernel.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators copy the raw bytes, white space and zeros included. A file that
        // cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(KernelFiles, UpdateModeWritesWhereSeeksPlaceIt) {
    const std::string path = Path("update.dcx");
    Write(path, "0123456789");
    const int32_t f = HostOpenFile(path.c_str(), HostOpenForUpdate, HostModeWrite);
    ASSERT_GE(f, 0);
    char head[4] = {};
    EXPECT_EQ(HostReadFile(f, head, 4), 4);
    EXPECT_EQ(std::string(head, 4), "0123");
    // The read left the position at 4, so without this seek the "AB" would land on the "45".
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekStart), 0);
    EXPECT_EQ(HostWriteFile(f, "AB", 2), 2);
    // Asking for the end gives the unchanged size of 10, since "AB" replaced two bytes and added
    // none. The next seek then goes back inside the file to replace the "5".
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekEnd), 10);
    EXPECT_EQ(HostSeekFile(f, 5, HostSeekStart), 5);
    EXPECT_EQ(HostWriteFile(f, "C", 1), 1);
    HostCloseFile(f);
    EXPECT_EQ(Contents(path), "AB234C6789");
}

// A DCX insertion moves pages inside the file and relies on each such write
// being done once it returns; only bytes added at the end may wait.
TEST_F(KernelFiles, WritesInsideTheFileAreDoneAtOnce) {
    const std::string path = Path("inside.dcx");
    Write(path, "0123456789");
    const int32_t f = HostOpenFile(path.c_str(), HostOpenForUpdate, HostModeWrite);
    ASSERT_GE(f, 0);
    char head[4];
    ASSERT_EQ(HostReadFile(f, head, 4), 4);
    // No seek stands between the read and this write: the write must start at 4, where the read
    // stopped, and not where any read-ahead of the kernel stopped.
    ASSERT_EQ(HostWriteFile(f, "zz", 2), 2);
    // The file is read through a second stream while the handle is still open; after the close
    // this would no longer show when the bytes were written.
    EXPECT_EQ(Contents(path), "0123zz6789");
    HostCloseFile(f);
}

TEST_F(KernelFiles, NewFileModeCreatesAndEmpties) {
    const std::string path = Path("new.pcx");
    Write(path, "old contents");
    int32_t f = HostOpenFile(path.c_str(), HostOpenForNewFile, HostModeWrite);
    ASSERT_GE(f, 0);
    // An end at 0 shows that the old contents went at the open, before anything was written.
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekEnd), 0);
    EXPECT_EQ(HostWriteFile(f, "xy", 2), 2);
    HostCloseFile(f);
    EXPECT_EQ(Contents(path), "xy");

    const std::string fresh = Path("fresh.pcx");
    f = HostOpenFile(fresh.c_str(), HostOpenForNewFile, HostModeWrite);
    ASSERT_GE(f, 0);
    HostCloseFile(f);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // A file made by the open must be readable and writable by its owner, or a later open of the
    // saved page would fail.
    EXPECT_TRUE(st.st_mode & S_IRUSR);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(KernelFiles, LoadModeReadsOnly) {
    const std::string path = Path("page.pcx");
    Write(path, "abc");
    const int32_t f = HostOpenFile(path.c_str(), HostOpenForLoad, HostModeRead);
    ASSERT_GE(f, 0);
    // Either 0 or a negative result is accepted as a refusal; only a count of 1 would mean that
    // the byte was taken.
    EXPECT_LT(HostWriteFile(f, "z", 1), 1);
    char buffer[8];
    EXPECT_EQ(HostReadFile(f, buffer, sizeof buffer), 3) << "a short read reports what came";
    // At the end of the file a read gives 0, which keeps it apart from a failure.
    EXPECT_EQ(HostReadFile(f, buffer, sizeof buffer), 0);
    HostCloseFile(f);
    // Neither loading nor updating may create a missing file; both opens report it with a negative
    // handle.
    EXPECT_LT(HostOpenFile(Path("missing.pcx").c_str(), HostOpenForLoad, HostModeRead), 0);
    EXPECT_LT(HostOpenFile(Path("missing.pcx").c_str(), HostOpenForUpdate, HostModeWrite), 0);
}

TEST_F(KernelFiles, SeekPastTheEndThenWriteExtends) {
    const std::string path = Path("grow.dcx");
    Write(path, "ab");
    const int32_t f = HostOpenFile(path.c_str(), HostOpenForUpdate, HostModeWrite);
    ASSERT_GE(f, 0);
    EXPECT_EQ(HostSeekFile(f, 9, HostSeekStart), 9);
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekEnd), 2) << "the seek alone does not extend";
    EXPECT_EQ(HostSeekFile(f, 9, HostSeekStart), 9);
    EXPECT_EQ(HostWriteFile(f, "z", 1), 1);
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekEnd), 10);
    // A position before the start is refused with -1.
    EXPECT_EQ(HostSeekFile(f, -1, HostSeekStart), -1);
    HostCloseFile(f);
    // The two old bytes, zeros at offsets 2 to 8 and the new byte at 9 make up the 10 bytes
    // reported above.
    EXPECT_EQ(Contents(path), std::string("ab") + std::string(7, '\0') + "z");
}

// A file as a string and a position: what every sequence of calls must give,
// however the kernel holds writes back.
struct FileModel {
    std::string bytes;
    int64_t position = 0;

    int32_t Write(const std::string& data) {
        // The string must grow first, because replace throws when its start lies past the end.
        // With 2 bytes held and the position at 9, one byte grows it to 10 and leaves zeros in the
        // gap.
        if (bytes.size() < size_t(position) + data.size()) bytes.resize(size_t(position) + data.size(), '\0');
        bytes.replace(size_t(position), data.size(), data);
        position += int64_t(data.size());
        return int32_t(data.size());
    }
    std::string Read(uint32_t count) {
        // A seek may have left the position past the end, where the difference is negative.
        // Clamping it to 0, and the start below to the size, gives an empty read that leaves the
        // position alone.
        const int64_t left = std::max<int64_t>(0, int64_t(bytes.size()) - position);
        const std::string got = bytes.substr(size_t(std::min<int64_t>(position, int64_t(bytes.size()))),
                                             size_t(std::min<int64_t>(left, count)));
        position += int64_t(got.size());
        return got;
    }
};

TEST_F(KernelFiles, WritesReadsAndSeeksInAnyOrderMatchAPlainFile) {
    // The fixed seed repeats the same sequence on each run, so the trial and step in a failure
    // message are enough to find it again.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 12; ++trial) {
        const std::string path = Path("mixed.dcx");
        FileModel model;
        // Even trials start from a new, empty file and odd ones update a file of up to 4999 bytes.
        // They share one path, so an even trial also relies on the open emptying what the trial
        // before it left.
        const bool update = trial % 2 == 1;
        if (update) {
            model.bytes = std::string(size_t(rng() % 5000), 'o');
            Write(path, model.bytes);
        }
        const int32_t f = HostOpenFile(path.c_str(), update ? int32_t{HostOpenForUpdate} : int32_t{HostOpenForNewFile}, HostModeWrite);
        ASSERT_GE(f, 0);
        for (int step = 0; step < 400; ++step) {
            // Of 100 picks, 55 write, 15 read, 18 seek from the start, 8 seek to the end and 4 ask
            // for the position.
            const uint32_t pick = rng() % 100;
            const std::string what = "trial " + std::to_string(trial) + " step " + std::to_string(step);
            if (pick < 55) {
                // Mostly lines of a page, now and then a piece larger than
                // any buffer.
                const size_t n = pick < 3 ? 200000 + rng() % 200000 : rng() % 3000;
                std::string data(n, char('a' + step % 26));
                // A random first byte marks where each write begins, since the fill letter alone
                // repeats every 26 steps.
                if (!data.empty()) data.front() = char(rng());
                ASSERT_EQ(HostWriteFile(f, data.data(), uint32_t(n)), model.Write(data)) << what;
            } else if (pick < 70) {
                const uint32_t n = rng() % 4000;
                std::string got(n, '\0');
                // The model reads first to give the count that the kernel must report; the buffer
                // is then cut to it, because a short read leaves its tail unfilled.
                const std::string expected = model.Read(n);
                ASSERT_EQ(HostReadFile(f, got.data(), n), int32_t(expected.size())) << what;
                got.resize(expected.size());
                ASSERT_EQ(got, expected) << what;
            } else if (pick < 88) {
                // Anywhere in the file, or a little past its end.
                const auto to = int32_t(rng() % (model.bytes.size() + 3000));
                model.position = to;
                ASSERT_EQ(HostSeekFile(f, to, HostSeekStart), to) << what;
            } else if (pick < 96) {
                model.position = int64_t(model.bytes.size());
                ASSERT_EQ(HostSeekFile(f, 0, HostSeekEnd), int32_t(model.bytes.size())) << what;
            } else {
                // Moving by 0 from the current place reports the position without changing it,
                // bytes still held back included.
                ASSERT_EQ(HostSeekFile(f, 0, HostSeekCurrent), int32_t(model.position)) << what;
            }
        }
        HostCloseFile(f);
        // The contents are compared only after the close, when held bytes must have reached the
        // file, and no loss may be on record by then.
        EXPECT_EQ(HostTakeWriteFailure(), 0);
        ASSERT_EQ(Contents(path), model.bytes) << "trial " << trial;
    }
}

// Writes held back fail when they reach the device; the first call that
// meets the failure reports it, and the loss is kept for the host to ask,
// once, also when only the close met it.
TEST(KernelWriteFailures, AreReportedByTheCallThatMeetsThem) {
    // This Linux device accepts an open but fails each write for lack of space, so a write that
    // seems to succeed can only have been held back.
    const char* full = "/dev/full";
    if (::access(full, W_OK) != 0) GTEST_SKIP() << "no " << full;
    const std::string line(1000, 'x');

    struct Case {
        const char* what;
        int32_t (*next)(int32_t file); // the call after one accepted write
    } cases[] = {
        {"seek", [](int32_t f) { return HostSeekFile(f, 0, HostSeekStart); }},
        {"seek to the end", [](int32_t f) { return HostSeekFile(f, 0, HostSeekEnd); }},
        {"read", [](int32_t f) {
             char byte;
             return HostReadFile(f, &byte, 1);
         }},
    };
    for (const Case& c : cases) {
        const int32_t f = HostOpenFile(full, HostOpenForNewFile, HostModeWrite);
        ASSERT_GE(f, 0);
        ASSERT_EQ(HostWriteFile(f, line.data(), 10), 10) << c.what;
        // Each of these calls has to send the 10 held bytes out first, and so meets the failure.
        EXPECT_EQ(c.next(f), -1) << c.what;
        HostCloseFile(f);
        EXPECT_EQ(HostTakeWriteFailure(), 1) << c.what << ": the accepted write was lost";
        // Asking clears the record, so a second question gets 0 and the next case starts clean.
        EXPECT_EQ(HostTakeWriteFailure(), 0) << c.what;
    }

    // A write that needs room: it fails itself, within a buffer's worth.
    int32_t f = HostOpenFile(full, HostOpenForNewFile, HostModeWrite);
    ASSERT_GE(f, 0);
    int32_t result = 0;
    // The bound of 10000 lines, 10 million bytes, ends the loop even if no write ever fails. Until
    // one does, a line must be accepted whole; a partial count is an error.
    for (int k = 0; k < 10000 && result != -1; ++k) {
        result = HostWriteFile(f, line.data(), uint32_t(line.size()));
        if (result != -1) {
            ASSERT_EQ(result, int32_t(line.size()));
        }
    }
    EXPECT_EQ(result, -1);
    HostCloseFile(f);
    EXPECT_EQ(HostTakeWriteFailure(), 1) << "the writes accepted before it were lost";
    EXPECT_EQ(HostTakeWriteFailure(), 0);

    // Bytes still held at close: the close cannot report, so it is kept for
    // the host to ask, once.
    f = HostOpenFile(full, HostOpenForNewFile, HostModeWrite);
    ASSERT_GE(f, 0);
    ASSERT_EQ(HostWriteFile(f, line.data(), 10), 10);
    HostCloseFile(f);
    EXPECT_EQ(HostTakeWriteFailure(), 1);
    EXPECT_EQ(HostTakeWriteFailure(), 0);
}

TEST(KernelMemory, BitmapRowsAreRoundedToFourBytes) {
    struct Case { int32_t width, bits, bytesPerLine; };
    // A row is padded to a multiple of 4 bytes: 33 pixels of 1 bit need 5 bytes and take 8, while
    // 3 pixels of 24 bits need 9 and take 12.
    for (const Case& c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{3, 24, 12}, Case{5, 4, 4}, Case{9, 8, 12}}) {
        BitmapDesc bitmap{};
        EXPECT_EQ(HostAllocBitmap(&bitmap, c.width, 3, c.bits), 1);
        EXPECT_EQ(bitmap.Height, 3);
        EXPECT_EQ(bitmap.BytesPerLine, c.bytesPerLine) << c.width << "x" << c.bits;
        ASSERT_NE(HostBitmapBits(&bitmap), nullptr);
        // This is the last byte of the third row, so the block must cover all rows with their
        // padding.
        HostBitmapBits(&bitmap)[3 * c.bytesPerLine - 1] = 1;
        HostFreeBitmap(&bitmap);
        EXPECT_EQ(HostBitmapBits(&bitmap), nullptr);
    }
    BitmapDesc refused{};
    EXPECT_EQ(HostAllocBitmap(&refused, 0, 10, 8), 0);
    EXPECT_EQ(refused.Height, 0);
    // A row would take 65535 * 4 = 262140 bytes and the whole bitmap over 17 billion, which does
    // not fit in 32 bits. The descriptor must stay zeroed after the refusal.
    EXPECT_EQ(HostAllocBitmap(&refused, 65535, 65535, 32), 0) << "too large";
    EXPECT_EQ(refused.Height, 0);
    EXPECT_EQ(refused.BytesPerLine, 0);
}

TEST(KernelMemory, PalettesKeepTheirEntries) {
    std::vector<PaletteEntry> entries(16);
    for (int i = 0; i < 16; ++i) entries[size_t(i)] = PaletteEntry{uint8_t(i), 2, 3, 0};
    const uintptr_t palette = HostCreatePalette(entries.data(), 16);
    ASSERT_NE(palette, 0u);
    int32_t count = 0;
    const PaletteEntry* kept = HostPaletteEntries(palette, &count);
    EXPECT_EQ(count, 16);
    // Blue is the first member of an entry, so it holds the running number.
    EXPECT_EQ(kept[15].Blue, 15);
    HostFreePalette(palette);
    void* block = HostAlloc(0);
    // A request for 0 bytes still gives a pointer, so null can be kept to mean failure; the block
    // is freed like any other.
    EXPECT_NE(block, nullptr);
    HostFree(block);
}

} // namespace
