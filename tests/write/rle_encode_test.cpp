#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "kernel_levels.h"
#include "line_oracles.h"
#include "memory_kernel.h"
#include "write/rle_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Codes from a copy of exactly the line's size into a buffer of exactly the
// worst-case size, so that a sanitizer sees any read past the one or store
// past the other.
Bytes CodeWith(RleLineCoder code, const Bytes& line) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[line.empty() ? 1 : line.size()]);
    std::copy(line.begin(), line.end(), exact.get());
    const size_t room = RleWorstCaseBytes(line.size());
    std::unique_ptr<uint8_t[]> coded(new uint8_t[room == 0 ? 1 : room]);
    const uint32_t n = code(exact.get(), static_cast<uint32_t>(line.size()), coded.get());
    EXPECT_LE(n, room);
    return Bytes(coded.get(), coded.get() + n);
}

Bytes Repeat(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every coder kernel this CPU runs, each held to the same cases and to the
// byte-at-a-time oracle.
class CodeKernel : public testing::TestWithParam<const LineKernels*> {
protected:
    Bytes Code(const Bytes& line) const { return CodeWith(GetParam()->CodeLine, line); }
};

INSTANTIATE_TEST_SUITE_P(, CodeKernel, testing::ValuesIn(RunnableKernels()), LevelParamName());

TEST_P(CodeKernel, Cases) {
    const uint8_t v = 0x2A;
    struct Case {
        const char* what;
        Bytes line;
        Bytes coded;
    } cases[] = {
        {"62 equal", Repeat(v, 62), {0xFE, v}},
        {"63 equal", Repeat(v, 63), {0xFF, v}},
        {"64 equal: a full pair, then a literal", Repeat(v, 64), {0xFF, v, v}},
        {"64 high bytes", Repeat(0xC5, 64), {0xFF, 0xC5, 0xC1, 0xC5}},
        {"126 equal", Repeat(v, 126), {0xFF, v, 0xFF, v}},
        {"127 equal then 01", Cat(Repeat(v, 127), {0x01}), {0xFF, v, 0xFF, v, v, 0x01}},
        {"63 equal then 07", Cat(Repeat(v, 63), {0x07}), {0xFF, v, 0x07}},
        {"a run of two is a pair", {0x04, 0x04}, {0xC2, 0x04}},
        {"two runs of two", {0x01, 0x01, 0x02, 0x02}, {0xC2, 0x01, 0xC2, 0x02}},
        {"literals", {0x01, 0x02, 0x03, 0x04}, {0x01, 0x02, 0x03, 0x04}},
        {"a lone C0 is a pair", {0xC0, 0x01}, {0xC1, 0xC0, 0x01}},
        {"BF is still a literal", {0xBF, 0x01}, {0xBF, 0x01}},
        {"worst case doubles", {0xC1, 0xC2}, {0xC1, 0xC1, 0xC1, 0xC2}},
        {"empty", {}, {}},
        // Lines long enough for the word-at-a-time paths, with the stop at
        // various places inside a word.
        {"literals then a pair", {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 0xC2, 9, 10}},
        {"literals then a high byte", {1, 2, 3, 0xD0, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 0xC1, 0xD0, 5, 6, 7, 8, 9, 10}},
        {"a run ending inside a word", Cat(Repeat(0, 11), {1, 2}), {0xCB, 0, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(Code(c.line), c.coded) << c.what;
}

TEST_P(CodeKernel, MatchesTheOracleOnRandomAndAdversarialLines) {
    std::mt19937 rng(20240611);
    std::vector<Bytes> lines;
    // Random bytes, and lines drawn from a few values (runs of every length,
    // high bytes next to low ones), of every length up to a few words.
    const Bytes alphabet = {0x00, 0x01, 0xBF, 0xC0, 0xFF};
    for (int trial = 0; trial < 3000; ++trial) {
        Bytes line(rng() % 200);
        const int kind = trial % 3;
        for (uint8_t& b : line) {
            b = kind == 0 ? static_cast<uint8_t>(rng()) : alphabet[rng() % (kind == 1 ? 2 : alphabet.size())];
        }
        lines.push_back(line);
    }
    // Runs of 1 to 130 starting at every offset within a 64-byte block and
    // a little past it, so that runs begin, end and span across blocks.
    for (int offset = 0; offset < 67; ++offset) {
        for (int run = 1; run <= 130; ++run) {
            lines.push_back(Cat(Cat(Bytes(offset, 0x10), Repeat(0xEE, run)), {0x10, 0x11}));
        }
    }
    // Stretches of literals of every length around the 16-byte pieces they
    // are copied in, between pairs and up to the end of the line.
    for (int literals = 0; literals <= 70; ++literals) {
        for (int lead = 0; lead < 3; ++lead) {
            Bytes stretch;
            for (int i = 0; i < literals; ++i) stretch.push_back(static_cast<uint8_t>(i % 2 ? 0x20 + i : 0x90 - i));
            lines.push_back(Cat(Cat(Bytes(lead, 0xD7), stretch), Cat({5, 5}, stretch)));
        }
    }
    // Long lines of short runs and literals, the common case of photographs.
    for (int trial = 0; trial < 200; ++trial) {
        Bytes line(300 + rng() % 1200);
        uint8_t value = 0;
        for (uint8_t& b : line) {
            if (rng() % 4 != 0) value = static_cast<uint8_t>(rng() % (trial % 2 ? 0xC0 : 0x100));
            b = value;
        }
        lines.push_back(line);
    }
    // The longest coded form: high bytes, each unlike its neighbours.
    Bytes alternating;
    for (int i = 0; i < 1001; ++i) alternating.push_back(i % 2 ? 0xC1 : 0xC2);
    lines.push_back(alternating);
    lines.push_back(Repeat(0xFF, 5000));
    // Every length up to past two blocks, nothing but bytes of 0xC0 and above:
    // each unlike the next, and all alike.
    for (size_t length = 0; length <= 130; ++length) {
        lines.emplace_back(alternating.begin(), alternating.begin() + static_cast<std::ptrdiff_t>(length));
        lines.push_back(Repeat(0xC0, length));
    }

    for (const Bytes& line : lines) {
        const Bytes coded = Code(line);
        ASSERT_EQ(coded, oracle::Code(line)) << "length " << line.size();
        ASSERT_EQ(oracle::Expand(coded), line);
    }
}

// Lines of runs whose lengths sit around the vector widths and the 63-copy
// cut (a run may be cut, go on into the next chunk, or be followed by another
// long run), of values below and above 0xC0, each line started at every
// offset of a 64-byte block, so that every run boundary falls at every place
// of a chunk. Held to the oracle and to the portable kernel.
TEST_P(CodeKernel, MatchesTheOracleOnRunsAroundChunkAndCutLengths) {
    const int lengths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 46, 47, 48, 49, 62, 63, 64, 65, 79, 80, 126, 127, 128, 200};
    const uint8_t values[] = {0x00, 0x3F, 0xBF, 0xC0, 0xC1, 0xFF};
    std::mt19937 rng(4455);
    for (int trial = 0; trial < 400; ++trial) {
        Bytes runs;
        const int count = 1 + static_cast<int>(rng() % 6);
        uint8_t previous = 0x55;
        for (int r = 0; r < count; ++r) {
            uint8_t value = values[rng() % std::size(values)];
            if (value == previous) value = static_cast<uint8_t>(value ^ 1);
            runs = Cat(runs, Repeat(value, static_cast<size_t>(lengths[rng() % std::size(lengths)])));
            previous = value;
        }
        for (uint8_t lead = 0; lead < 64; ++lead) {
            Bytes line(lead);
            for (uint8_t i = 0; i < lead; ++i) line[i] = static_cast<uint8_t>(i % 3 ? 0x20 + i : 0xE0 + i % 31);
            line = Cat(line, runs);
            const Bytes coded = Code(line);
            ASSERT_EQ(coded, oracle::Code(line)) << "trial " << trial << ", lead " << int(lead);
            ASSERT_EQ(coded, CodeWith(RleCodeLine, line)) << "trial " << trial << ", lead " << int(lead);
        }
    }
}

// Rows of a photograph-like image (gradients under sensor noise: short
// runs, a quarter of the bytes 0xC0 or above) at widths of every remainder
// past a whole number of chunks.
TEST_P(CodeKernel, MatchesTheOracleOnPhotoLikeLines) {
    std::mt19937 rng(77);
    for (int width = 1000; width < 1070; ++width) {
        for (int channel = 0; channel < 3; ++channel) {
            Bytes line(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x) {
                const int noise = static_cast<int>(rng() % 7) - 3;
                line[x] = static_cast<uint8_t>(((x + 90 * channel) * 255 / width + noise) & 0xFF);
            }
            ASSERT_EQ(Code(line), oracle::Code(line)) << "width " << width;
        }
    }
}

TEST(RleEncodeLine, OneWritePerLineAndShortWritesFail) {
    memory_kernel::Reset();
    const int32_t file = HostOpenFile("line.bin", HostOpenForNewFile, HostModeWrite);
    const Bytes line = {0xC1, 0xC2, 0x05, 0x05};
    Bytes coded(RleWorstCaseBytes(line.size()));

    EXPECT_EQ(RleEncodeLine(file, line.data(), 4, coded.data(), RleCodeLine), StatusSuccess);
    EXPECT_EQ(RleEncodeLine(file, line.data(), 0, coded.data(), RleCodeLine), StatusSuccess);
    memory_kernel::SetFault(memory_kernel::FailNth(memory_kernel::Op::Write, 1, 5));
    EXPECT_EQ(RleEncodeLine(file, line.data(), 4, coded.data(), RleCodeLine), StatusWriteFailed);
    HostCloseFile(file);

    const auto writes = memory_kernel::CallsOf(memory_kernel::Op::Write);
    ASSERT_EQ(writes.size(), 2u); // the empty line wrote nothing
    EXPECT_EQ(writes[0].value, 6);
    EXPECT_EQ(memory_kernel::FileBytes("line.bin"), (Bytes{0xC1, 0xC1, 0xC1, 0xC2, 0xC2, 0x05, 0xC1, 0xC1, 0xC1, 0xC2, 0xC2}));
}

} // namespace
