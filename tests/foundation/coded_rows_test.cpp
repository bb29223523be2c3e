#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "format/coded_rows.h"
#include "format_fixture.h"

namespace {

using fixture::Bytes;
using fixture::Header;

// The coding's definition, a token at a time, expanding every run.
TokenWalk Expanded(const Bytes& data, uint64_t wanted) {
    Bytes out;
    size_t at = 0;
    while (at < data.size() && out.size() < wanted) {
        if (data[at] < 0xC0) {
            out.push_back(data[at++]);
        } else if (at + 1 < data.size()) {
            out.insert(out.end(), data[at] & 0x3F, data[at + 1]);
            at += 2;
        } else {
            break;
        }
    }
    return TokenWalk{out.size(), at};
}

std::vector<KernelLevel> RunnableLevels() {
    std::vector<KernelLevel> levels;
    for (int32_t l = 0; l <= static_cast<int32_t>(BestKernelLevel()); ++l) levels.push_back(KernelLevel(l));
    return levels;
}

// Data whose count bytes fall at every place of a block, in stretches of
// both parities and across block ends, with and without a value at the end.
std::vector<Bytes> AdversarialData() {
    std::vector<Bytes> all;
    for (size_t size : {0, 1, 2, 63, 64, 65, 127, 128, 129, 200}) {
        all.push_back(Bytes(size, 0xC1)); // every other byte a count, the last perhaps without its value
        all.push_back(Bytes(size, 0xFF));
        all.push_back(Bytes(size, 0x07));
        Bytes stretch(size, 0x10);
        for (size_t k = 0; k < size; ++k) stretch[k] = k % 67 < 5 || k % 64 == 63 ? 0xC0 + (k & 0x3F) : 0x20;
        all.push_back(stretch);
    }
    return all;
}

std::vector<Bytes> RandomData() {
    std::mt19937 random(11);
    std::vector<Bytes> all;
    for (int round = 0; round < 300; ++round) {
        Bytes data(random() % 700);
        const unsigned highShare = random() % 101; // per cent of count-range bytes
        for (auto& b : data) b = random() % 100 < highShare ? 0xC0 | (random() & 0x3F) : random() % 0xC0;
        all.push_back(data);
    }
    return all;
}

TEST(WalkTokens, EveryLevelAgreesWithTheCodingByteForByte) {
    std::vector<Bytes> cases = AdversarialData();
    for (Bytes& data : RandomData()) cases.push_back(std::move(data));
    for (const KernelLevel level : RunnableLevels()) {
        const TokenWalker walk = TokenWalkerOfLevel(level);
        ASSERT_NE(walk, nullptr);
        for (size_t c = 0; c < cases.size(); ++c) {
            const Bytes& data = cases[c];
            const uint64_t all = Expanded(data, UINT64_MAX).Produced;
            // Every stopping place around the ends of tokens and blocks.
            for (uint64_t wanted : {uint64_t{0}, uint64_t{1}, all / 3, all / 2, all - all / 7, all, all + 1,
                                    uint64_t{UINT64_MAX}}) {
                const TokenWalk expected = Expanded(data, wanted);
                const TokenWalk got = walk(data.data(), data.size(), wanted);
                ASSERT_EQ(got.Produced, expected.Produced) << "level " << int(level) << " case " << c << " wanted " << wanted;
                ASSERT_EQ(got.Used, expected.Used) << "level " << int(level) << " case " << c << " wanted " << wanted;
            }
        }
    }
}

// Feeds the data in random pieces of two bytes or more, each starting with
// what the last one left, as a reader of the file does.
RowCount CountInPieces(RowCount count, const Bytes& data, std::mt19937& random) {
    size_t at = 0;
    while (at < data.size() && !CountOver(count)) {
        const size_t piece = std::min<size_t>(data.size() - at, 2 + random() % 150);
        const uint64_t used = CountRows(&count, data.data() + at, piece);
        at += used;
        if (used < piece && at + 1 == data.size()) break; // the data ends in a count byte
    }
    return count;
}

TEST(CountRows, PiecesCountAsTheWholeDoes) {
    // Three plane lines of 7 bytes, 9 rows: 189 bytes.
    const PcxHeader header = Header(3, 8, 7, 9, 7);
    std::mt19937 random(5);
    for (const KernelLevel level : RunnableLevels()) {
        for (const Bytes& data : RandomData()) {
            // Marked anywhere, at the data's ends and inside a run too.
            RowCount start = StartRowCount(header, level);
            start.Mark = random() % (data.size() + 1);
            RowCount whole = start;
            CountRows(&whole, data.data(), data.size());
            const TokenWalk expected = Expanded(data, 189);
            ASSERT_EQ(whole.Produced, expected.Produced);
            ASSERT_EQ(whole.Used, expected.Used);
            ASSERT_EQ(WholeRows(whole), expected.Produced >= 189 ? 9 : int32_t(expected.Produced / 21));
            // At the mark, as a count of the bytes before it.
            const TokenWalk before = Expanded(Bytes(data.begin(), data.begin() + long(start.Mark)), 189);
            ASSERT_EQ(CountAtMark(whole).Produced, before.Produced) << data.size() << " at " << start.Mark;
            ASSERT_EQ(CountAtMark(whole).Used, before.Used) << data.size() << " at " << start.Mark;
            const RowCount pieces = CountInPieces(start, data, random);
            ASSERT_EQ(pieces.Produced, whole.Produced) << data.size();
            ASSERT_EQ(pieces.Used, whole.Used) << data.size();
            ASSERT_EQ(CountAtMark(pieces).Produced, before.Produced) << data.size() << " at " << start.Mark;
            ASSERT_EQ(CountAtMark(pieces).Used, before.Used) << data.size() << " at " << start.Mark;
        }
    }
}

TEST(CountRows, RowsAndThePaddingOfTheLastLine) {
    struct Case {
        const char* what;
        PcxHeader header;
        uint64_t decoded; // literal bytes of data
        bool complete;
        int32_t rows;
    };
    PcxHeader raw = Header(1, 8, 10, 4, 10);
    raw.Encoding = PcxEncodingNone;
    const Case cases[] = {
        // 10 pixels of 1 bit in lines of 4 bytes: the last 2 bytes pad.
        {"every byte", Header(1, 1, 10, 3, 4), 12, true, 3},
        {"the last line's padding left out", Header(1, 1, 10, 3, 4), 10, true, 3},
        {"a pixel byte of the last line missing", Header(1, 1, 10, 3, 4), 9, false, 2},
        {"only the first row", Header(1, 1, 10, 3, 4), 4, false, 1},
        {"nothing", Header(1, 1, 10, 3, 4), 0, false, 0},
        // Three planes: the padding of the last plane only.
        {"the last plane's padding left out", Header(3, 8, 5, 2, 6), 6 * 3 + 6 * 2 + 5, true, 2},
        {"the middle plane's padding is not the end", Header(3, 8, 5, 2, 6), 6 * 3 + 5, false, 1},
        {"uncompressed, whole", raw, 40, true, 4},
        {"uncompressed, short", raw, 39, false, 3},
    };
    for (const Case& c : cases) {
        RowCount count = StartRowCount(c.header, BestKernelLevel());
        const Bytes data(c.decoded, 0x01);
        CountRows(&count, data.data(), data.size());
        EXPECT_EQ(RowsComplete(count), c.complete) << c.what;
        EXPECT_EQ(WholeRows(count), c.rows) << c.what;
    }
    // 65536 rows of 127 plane lines of 32767 bytes do not overflow.
    PcxHeader huge = Header(127, 8, 1, 1, 32767);
    huge.YMin = -32768;
    huge.YMax = 32767;
    EXPECT_EQ(StartRowCount(huge, KernelLevel::Scalar).Wanted, uint64_t{65536} * 127 * 32767);
}

TEST(CodedRangeOf, RunsFromTheHeaderToThePagesEnd) {
    const PageLocation page{2, 4100, 4100 + 128 + 1000 + 769};
    EXPECT_EQ(TrailingPaletteOffset(page), 4100 + 128 + 1000);
    EXPECT_EQ(CodedRangeOf(page).Start, 4228u);
    EXPECT_EQ(CodedRangeOf(page).Limit, page.EndOffset) << "a palette is judged by where the rows end";
    // The count of a 256-colour page's rows is marked where the block would start.
    EXPECT_EQ(StartPageRowCount(Header(1, 8, 10, 10, 10), KernelLevel::Scalar, page).Mark, 1000u);
    EXPECT_EQ(StartPageRowCount(Header(3, 8, 10, 10, 10), KernelLevel::Scalar, page).Mark, UINT64_MAX);
    const PageLocation small{1, 0, 128 + 768};
    EXPECT_EQ(TrailingPaletteOffset(small), -1) << "no room for one after the header";
    EXPECT_EQ(StartPageRowCount(Header(1, 8, 10, 10, 10), KernelLevel::Scalar, small).Mark, UINT64_MAX);
    EXPECT_EQ(CodedRangeOf({3, 5000, 990}).Limit, 5128u) << "a page past the end has no data";
}

TEST(CountRows, KnowsWhereTheRowsLessTheLastLinesPaddingEnd) {
    // 9 pixels in lines of 10 bytes; 3 rows are 30 bytes, Enough is 29.
    const PcxHeader header = Header(1, 8, 9, 3, 10);
    const CodedRange range{128, 128 + 40};
    for (const uint64_t size : {uint64_t{28}, uint64_t{29}, uint64_t{30}, uint64_t{40}}) {
        RowCount count = StartRowCount(header, BestKernelLevel());
        const Bytes data(size, 0x01);
        // In two pieces, split where the padding starts.
        const uint64_t first = CountRows(&count, data.data(), std::min<uint64_t>(size, 29));
        CountRows(&count, data.data() + first, size - first);
        const RowsEnd ends = RowsEndOf(count, range);
        EXPECT_EQ(ends.Full, 128 + std::min<uint64_t>(size, 30)) << size;
        EXPECT_EQ(ends.Enough, 128 + std::min<uint64_t>(size, 29)) << size;
    }
}

} // namespace
