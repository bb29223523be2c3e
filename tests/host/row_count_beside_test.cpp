// A page's rows counted from its file, at once and on a thread beside a
// load: the same answer as format/'s count over all the bytes in one piece,
// whatever falls at the ends of the pieces read, and a failed read reported
// to the thread that asks.
#include "host/module/row_count_beside.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "format/cpu_level.h"
#include "host/module/coded_row_reader.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// One plane of 8 bits, 1000 x 1000, run-length coded.
PcxHeader Header() {
    constexpr int16_t width = 1000;
    PcxHeader header{};
    header.Manufacturer = PcxManufacturer;
    header.Version = 5;
    header.Encoding = PcxEncodingRunLength;
    header.BitsPerPlane = 8;
    header.XMax = int16_t(width - 1);
    header.YMax = 999;
    header.Planes = 1;
    header.BytesPerPlaneLine = width;
    return header;
}

// A literal, then runs of three: every piece read ends in a count byte.
std::vector<uint8_t> Coded(size_t size) {
    std::vector<uint8_t> coded(size, 7);
    for (size_t at = 1; at + 1 < size; at += 2) coded[at] = 0xC3;
    return coded;
}

class RowCountBesideTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pcx-rows-XXXXXX";
        folder_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The page's file, open; its data starts after the header.
    int Write(const PcxHeader& header, const std::vector<uint8_t>& coded) {
        uint8_t head[PcxHeaderSize];
        EncodePcxHeader(&header, head);
        std::ofstream out(folder_ / "page.pcx", std::ios::binary);
        out.write(reinterpret_cast<const char*>(head), PcxHeaderSize);
        out.write(reinterpret_cast<const char*>(coded.data()), std::streamsize(coded.size()));
        out.close();
        return ::open((folder_ / "page.pcx").c_str(), O_RDONLY | O_CLOEXEC);
    }

    fs::path folder_;
};

TEST_F(RowCountBesideTest, CountsAsFormatsCountOverTheWholeData) {
    // Cut short inside a row (450 rows and a byte), at a row's end (301
    // rows), and holding the page with bytes to spare.
    for (const size_t size : {300001, 200667, 700001}) {
        SCOPED_TRACE(size);
        const PcxHeader header = Header();
        const std::vector<uint8_t> coded = Coded(size);
        RowCount whole = StartRowCount(header, BestKernelLevel());
        CountRows(&whole, coded.data(), coded.size());
        const int fd = Write(header, coded);
        ASSERT_GE(fd, 0);
        PageData placed;
        placed.Range = {PcxHeaderSize, PcxHeaderSize + size};

        PageData counted = placed;
        CountPageRows(fd, folder_, StartRowCount(header, BestKernelLevel()), counted);
        EXPECT_EQ(counted.WholeRows, WholeRows(whole));
        EXPECT_EQ(counted.DataEnd, PcxHeaderSize + whole.Used);
        EXPECT_EQ(counted.Height, 1000);

        RowCountBeside beside(fd, folder_, header, BestKernelLevel(), placed);
        int32_t delivered = 0;
        while (delivered < 1000 && beside.Whole(delivered)) ++delivered;
        EXPECT_EQ(delivered, WholeRows(whole));
        const PageData result = beside.Result();
        EXPECT_EQ(result.WholeRows, counted.WholeRows);
        EXPECT_EQ(result.DataEnd, counted.DataEnd);
        EXPECT_EQ(result.Range.Limit, placed.Range.Limit);
        ::close(fd);
    }
}

TEST_F(RowCountBesideTest, TheRowsEndWhereTheyDoWhenAPieceEndsInTheLastLinesPadding) {
    // 66 rows of 900 pixels in lines of 1000 bytes, seven runs of 63 bytes
    // first: the pixels end at coded byte 65473, the padding at 65573,
    // across the end of the first piece; then bytes that are not the page's.
    PcxHeader header = Header();
    header.XMax = 899;
    header.YMax = 65;
    std::vector<uint8_t> coded(65573 + 100, 0x01);
    for (size_t run = 0; run < 7; ++run) coded[2 * run] = 0xC0 | 63;
    std::fill(coded.begin() + 65573, coded.end(), 0x02);
    const int fd = Write(header, coded);
    ASSERT_GE(fd, 0);
    PageData data;
    data.Range = {PcxHeaderSize, PcxHeaderSize + coded.size()};
    const RowsEnd ends = RowsEndOf(CountPageRows(fd, folder_, StartRowCount(header, BestKernelLevel()), data),
                                   data.Range);
    EXPECT_EQ(ends.Enough, PcxHeaderSize + 65473);
    EXPECT_EQ(ends.Full, PcxHeaderSize + 65573);
    EXPECT_EQ(data.WholeRows, 66);
    ::close(fd);
}

TEST_F(RowCountBesideTest, AFailedReadIsRethrownToTheAsker) {
    // A folder's descriptor opens, and every read of it fails.
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PageData placed;
    placed.Range = {PcxHeaderSize, 2 << 20};
    RowCountBeside beside(fd, folder_ / "page.pcx", Header(), BestKernelLevel(), placed);
    EXPECT_FALSE(beside.Whole(0));
    try {
        beside.Result();
        ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.Code(), ExitCode::BadInput);
        EXPECT_NE(std::string(error.what()).find("page.pcx: cannot read: "), std::string::npos) << error.what();
    }
    ::close(fd);
}

} // namespace
