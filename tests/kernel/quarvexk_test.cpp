// The stand-in kernel behaves as the module relies on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/quarvexk.h"

namespace {

namespace fs = std::filesystem;

class KernelFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("quarvexk-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const char* name) const { return (dir / name).string(); }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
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
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekStart), 0);
    EXPECT_EQ(HostWriteFile(f, "AB", 2), 2);
    EXPECT_EQ(HostSeekFile(f, 0, HostSeekEnd), 10);
    EXPECT_EQ(HostSeekFile(f, 5, HostSeekStart), 5);
    EXPECT_EQ(HostWriteFile(f, "C", 1), 1);
    HostCloseFile(f);
    EXPECT_EQ(Contents(path), "AB234C6789");
}

TEST_F(KernelFiles, NewFileModeCreatesAndEmpties) {
    const std::string path = Path("new.pcx");
    Write(path, "old contents");
    int32_t f = HostOpenFile(path.c_str(), HostOpenForNewFile, HostModeWrite);
    ASSERT_GE(f, 0);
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
    EXPECT_TRUE(st.st_mode & S_IRUSR);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(KernelFiles, LoadModeReadsOnly) {
    const std::string path = Path("page.pcx");
    Write(path, "abc");
    const int32_t f = HostOpenFile(path.c_str(), HostOpenForLoad, HostModeRead);
    ASSERT_GE(f, 0);
    EXPECT_LT(HostWriteFile(f, "z", 1), 1);
    char buffer[8];
    EXPECT_EQ(HostReadFile(f, buffer, sizeof buffer), 3) << "a short read reports what came";
    EXPECT_EQ(HostReadFile(f, buffer, sizeof buffer), 0);
    HostCloseFile(f);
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
    EXPECT_EQ(HostSeekFile(f, -1, HostSeekStart), -1);
    HostCloseFile(f);
    EXPECT_EQ(Contents(path), std::string("ab") + std::string(7, '\0') + "z");
}

TEST(KernelMemory, BitmapRowsAreRoundedToFourBytes) {
    struct Case { int32_t width, bits, bytesPerLine; };
    for (const Case& c : {Case{1, 1, 4}, Case{33, 1, 8}, Case{3, 24, 12}, Case{5, 4, 4}, Case{9, 8, 12}}) {
        BitmapDesc bitmap{};
        EXPECT_EQ(HostAllocBitmap(&bitmap, c.width, 3, c.bits), 1);
        EXPECT_EQ(bitmap.Height, 3);
        EXPECT_EQ(bitmap.BytesPerLine, c.bytesPerLine) << c.width << "x" << c.bits;
        ASSERT_NE(HostBitmapBits(&bitmap), nullptr);
        HostBitmapBits(&bitmap)[3 * c.bytesPerLine - 1] = 1;
        HostFreeBitmap(&bitmap);
        EXPECT_EQ(HostBitmapBits(&bitmap), nullptr);
    }
    BitmapDesc refused{};
    EXPECT_EQ(HostAllocBitmap(&refused, 0, 10, 8), 0);
    EXPECT_EQ(refused.Height, 0);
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
    EXPECT_EQ(kept[15].Blue, 15);
    HostFreePalette(palette);
    void* block = HostAlloc(0);
    EXPECT_NE(block, nullptr);
    HostFree(block);
}

} // namespace
