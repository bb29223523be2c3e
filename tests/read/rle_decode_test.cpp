#include <gtest/gtest.h>

#include <random>

#include "kernel_levels.h"
#include "line_oracles.h"
#include "memory_kernel.h"
#include "pcx_fixture.h"
#include "read/rle_decode.h"
#include "write/rle_encode.h"

// tests/read/data/astronaut-crop.ppm, built in (tests/read/CMakeLists.txt).
extern const uint8_t PhotoCrop[];
extern const size_t PhotoCropSize;

namespace {

using fixture::Bytes;
using memory_kernel::Op;

constexpr uint8_t Guard = 0xEE;

// One call: the length asked for, the bytes expected, the count returned.
struct Step {
    int32_t length;
    Bytes line;
    int32_t produced;
};

struct DecodeCase {
    const char* what;
    Bytes data;
    uint32_t bufferSize;
    std::vector<Step> steps;
    std::vector<int64_t> readsAsked = {}; // counts asked of the kernel, in order; empty: not checked
};

std::vector<DecodeCase> Cases() {
    return {
        {"run then literal", {0xC3, 0x55, 0x12}, 64, {{4, {0x55, 0x55, 0x55, 0x12}, 4}}},
        {"count 0 consumes its value", {0xC0, 0x77, 0x05}, 64, {{1, {0x05}, 1}}},
        {"a count byte as a run of one", {0xC1, 0xC1}, 64, {{1, {0xC1}, 1}}},
        {"a run carries into the next plane line",
         {0xC5, 0xAA, 0x01},
         64,
         {{3, {0xAA, 0xAA, 0xAA}, 3}, {3, {0xAA, 0xAA, 0x01}, 3}}},
        {"a run of 63 across three lines", {0xFF, 0x07}, 64, {{60, Bytes(60, 7), 60}, {2, {7, 7}, 2}, {2, {7, 0}, 1}}},
        {"a run ending at the line end makes no further read",
         {0xC3, 0xAA, 0x01, 0x02},
         2,
         {{3, {0xAA, 0xAA, 0xAA}, 3}},
         {2}},
        {"a literal ending at the line end makes no further read", {1, 2, 3, 4}, 2, {{2, {1, 2}, 2}}, {2}},
        {"length 0 with a run pending touches nothing",
         {0xC5, 0xAA},
         64,
         {{3, {0xAA, 0xAA, 0xAA}, 3}, {0, {}, 0}, {-1, {}, 0}, {2, {0xAA, 0xAA}, 2}}},
        {"data ending mid-line: zeros, then nothing",
         {0x01, 0x02},
         64,
         {{4, {1, 2, 0, 0}, 2}, {3, {0, 0, 0}, 0}, {3, {0, 0, 0}, 0}},
         {64, 2}},
        {"data ending mid-run", {0xC2, 0x09, 0xC5}, 64, {{3, {9, 9, 0}, 2}, {2, {0, 0}, 0}}},
        {"a count byte ending the data is dropped", {0x01, 0xC5}, 64, {{4, {1, 0, 0, 0}, 1}, {4, {0, 0, 0, 0}, 0}}},
        {"a count byte ending a buffer takes its value from the next",
         {0x01, 0xC3, 0x44, 0x02},
         2,
         {{5, {1, 0x44, 0x44, 0x44, 2}, 5}},
         {2, 2}},
        {"byte-sized buffer", {0xC2, 0x31, 0x32, 0xC1, 0xD0}, 1, {{4, {0x31, 0x31, 0x32, 0xD0}, 4}}, {1, 1, 1, 1, 1}},
    };
}

void RunSteps(const DecodeCase& c, PlaneLineReader reader) {
    memory_kernel::Reset();
    memory_kernel::PutFile("f", c.data);
    const int32_t file = memory_kernel::OpenForHost("f");
    Bytes buffer(c.bufferSize);
    RleReadState state = StartReading(buffer.data(), c.bufferSize);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        Bytes line(static_cast<size_t>(s.length > 0 ? s.length : 0) + 4, Guard);
        EXPECT_EQ(reader(line.data(), file, s.length, &state), s.produced) << c.what << ", call " << i;
        Bytes expected = s.line;
        expected.resize(line.size(), Guard);
        EXPECT_EQ(line, expected) << c.what << ", call " << i;
    }
    if (!c.readsAsked.empty()) {
        std::vector<int64_t> asked;
        for (const auto& call : memory_kernel::CallsOf(Op::Read)) asked.push_back(call.value);
        EXPECT_EQ(asked, c.readsAsked) << c.what;
    }
}

// Every decoder kernel this CPU runs, each held to the same cases and to the
// byte-at-a-time oracle.
class DecodeKernel : public testing::TestWithParam<const LineKernels*> {
protected:
    PlaneLineReader Decode() const { return GetParam()->DecodeLine; }
};

INSTANTIATE_TEST_SUITE_P(, DecodeKernel, testing::ValuesIn(RunnableKernels()), LevelParamName());

TEST_P(DecodeKernel, Cases) {
    for (const DecodeCase& c : Cases()) RunSteps(c, Decode());
}

TEST_P(DecodeKernel, ShortRefillAsksOnlyForThatCountAfterwards) {
    memory_kernel::Reset();
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    memory_kernel::PutFile("f", data);
    const int32_t file = memory_kernel::OpenForHost("f");
    memory_kernel::SetFault(memory_kernel::FailNth(Op::Read, 0, 3));
    Bytes buffer(8);
    RleReadState state = StartReading(buffer.data(), 8);
    Bytes line(10);
    ASSERT_EQ(Decode()(line.data(), file, 10, &state), 10);
    EXPECT_EQ(line, Bytes(data.begin(), data.begin() + 10));
    std::vector<int64_t> asked;
    for (const auto& call : memory_kernel::CallsOf(Op::Read)) asked.push_back(call.value);
    EXPECT_EQ(asked, (std::vector<int64_t>{8, 3, 3, 3}));
}

TEST(ReadRawLine, CopiesBytesAsTheyStand) {
    const DecodeCase cases[] = {
        {"count bytes are data", {0xC3, 0x55, 0xFF, 0x01}, 3, {{2, {0xC3, 0x55}, 2}, {2, {0xFF, 0x01}, 2}}, {3, 3}},
        {"short data", {1, 2, 3}, 64, {{2, {1, 2}, 2}, {3, {3, 0, 0}, 1}, {1, {0}, 0}, {0, {}, 0}}},
    };
    for (const DecodeCase& c : cases) RunSteps(c, ReadRawLine);
}

// What decoding a stream as a sequence of lines gives: the lines, the counts
// returned and the sizes of the reads asked of the kernel.
struct Decoded {
    std::vector<Bytes> lines;
    std::vector<int32_t> counts;
    std::vector<int64_t> reads;
};

// Decodes `data` as lines of `lengths` through a buffer of `bufferSize`
// bytes with `decode`, or with the oracle when it is null; `fault` may
// shorten reads. Each line buffer is exactly its length, so that a sanitizer
// sees any store past it.
Decoded DecodeStream(const Bytes& data, uint32_t bufferSize, const std::vector<int32_t>& lengths,
                     PlaneLineReader decode, const memory_kernel::Fault& fault = nullptr) {
    memory_kernel::Reset();
    memory_kernel::PutFile("f", data);
    if (fault) memory_kernel::SetFault(fault);
    const int32_t file = memory_kernel::OpenForHost("f");
    oracle::Decoder reference(file, bufferSize);
    Bytes buffer(bufferSize);
    RleReadState state = StartReading(buffer.data(), bufferSize);
    Decoded out;
    for (int32_t length : lengths) {
        Bytes line(static_cast<size_t>(length > 0 ? length : 0), Guard);
        out.counts.push_back(decode ? decode(line.data(), file, length, &state) : reference.Line(line.data(), length));
        out.lines.push_back(line);
    }
    for (const auto& call : memory_kernel::CallsOf(Op::Read)) out.reads.push_back(call.value);
    return out;
}

void ExpectSameAsOracle(const Decoded& got, const Decoded& want, const std::string& what) {
    ASSERT_EQ(got.counts, want.counts) << what;
    for (size_t i = 0; i < want.lines.size(); ++i) ASSERT_EQ(got.lines[i], want.lines[i]) << what << ", line " << i;
    ASSERT_EQ(got.reads, want.reads) << what;
}

// Random streams, streams mostly of literals, of count bytes only, of long
// literal spans and of long runs, through random buffer sizes (1 included),
// random short reads and random line lengths (0 included); every fourth
// round with long lines and a large buffer, where the decoder takes whole
// blocks of input at a time.
TEST_P(DecodeKernel, MatchesTheOracleOnRandomStreams) {
    using Source = uint8_t (*)(uint32_t r);
    const Source kinds[] = {
        [](uint32_t r) { return static_cast<uint8_t>(r); },
        [](uint32_t r) { return static_cast<uint8_t>(r % 4 == 0 ? 0xC0 | (r >> 8) : r % 0xC0); },
        [](uint32_t r) { return static_cast<uint8_t>(0xC0 + r % 64); },
        [](uint32_t r) { return static_cast<uint8_t>(r % 90 == 0 ? 0xC0 | (r >> 8) : r % 0xC0); },
        [](uint32_t r) { return static_cast<uint8_t>(r % 2 == 0 ? 0xD0 | (r >> 8) : r % 0xC0); },
    };
    std::mt19937 rng(20240607);
    for (int round = 0; round < 400; ++round) {
        const bool large = round % 4 == 3;
        Bytes data(rng() % (large ? 20000 : 3000));
        const Source source = kinds[round % std::size(kinds)];
        for (auto& b : data) b = source(rng());
        const uint32_t bufferSize = round % 7 == 0 ? 1 : 1 + rng() % (large ? 9000 : 700);
        std::vector<int32_t> lengths(40);
        for (auto& l : lengths) l = static_cast<int32_t>(rng() % 11 == 0 ? 0 : rng() % (large ? 5000 : 600));
        std::vector<int64_t> shortReads(64);
        for (auto& s : shortReads) s = rng() % 5 == 0 ? static_cast<int64_t>(rng() % (bufferSize + 1)) : -2;
        auto shorten = [&](const memory_kernel::Call& c) -> std::optional<int64_t> {
            if (c.op != Op::Read || c.index >= 64 || shortReads[c.index] < 0) return std::nullopt;
            return shortReads[c.index];
        };
        ExpectSameAsOracle(DecodeStream(data, bufferSize, lengths, Decode(), shorten),
                           DecodeStream(data, bufferSize, lengths, nullptr, shorten), "round " + std::to_string(round));
    }
}

// Streams built to meet the block decoder's edges, each through every buffer
// size up to well past two blocks and one large one, as lines of lengths 0,
// 1, odd and around the block and store widths: runs cross line and buffer
// ends everywhere.
TEST_P(DecodeKernel, MatchesTheOracleOnAdversarialStreams) {
    std::mt19937 rng(7);
    Bytes gaps; // count bytes after 0 to 70 literals, so at every place of a block
    for (int gap = 0; gap <= 70; ++gap) {
        for (int i = 0; i < gap; ++i) gaps.push_back(static_cast<uint8_t>(0x20 + (gap + i) % 0x90));
        gaps.insert(gaps.end(), {static_cast<uint8_t>(0xC0 + gap % 64), static_cast<uint8_t>(gap % 3 ? 0x41 : 0xE7)});
    }
    Bytes high; // nothing but count bytes, values of 0xC0 and above, counts 0 to 63
    for (int i = 0; i < 1500; ++i) high.push_back(static_cast<uint8_t>(0xC0 + rng() % 64));
    Bytes longRuns; // runs of 62 and 63 with a lone literal between some
    for (int i = 0; i < 300; ++i) {
        longRuns.insert(longRuns.end(), {static_cast<uint8_t>(i % 3 ? 0xFF : 0xFE), static_cast<uint8_t>(i)});
        if (i % 5 == 0) longRuns.push_back(static_cast<uint8_t>(i % 0xC0));
    }
    Bytes mixed; // short tokens of all kinds, as a photograph codes
    for (int i = 0; i < 3000; ++i) {
        const uint32_t r = rng();
        mixed.push_back(static_cast<uint8_t>(r % 3 == 0 ? 0xC0 + r % 20 : r % 0xC0));
    }
    const struct {
        const char* what;
        Bytes data;
    } streams[] = {{"gaps", gaps}, {"high", high}, {"long runs", longRuns}, {"mixed", mixed}};

    const std::vector<int32_t> pattern = {0, 1, 3, 15, 16, 17, 31, 63, 64, 65, 0, 127, 128, 129, 255, 1, 1000, 2047};
    std::vector<int32_t> lengths;
    for (int repeat = 0; repeat < 8; ++repeat) lengths.insert(lengths.end(), pattern.begin(), pattern.end());
    std::vector<uint32_t> sizes;
    for (uint32_t size = 1; size <= 200; ++size) sizes.push_back(size);
    sizes.push_back(65536);

    for (const auto& s : streams) {
        for (uint32_t size : sizes) {
            ExpectSameAsOracle(DecodeStream(s.data, size, lengths, Decode()),
                               DecodeStream(s.data, size, lengths, nullptr),
                               std::string(s.what) + ", buffer " + std::to_string(size));
        }
    }
}

// The plane lines of a photograph, coded line by line as the saver codes
// them: mostly literals, runs of one and short runs. Decoded as the loader
// asks, a plane line at a time, and again in lines of other lengths, so that
// runs cross line ends too, through every buffer size up to past three
// blocks and a large one.
TEST_P(DecodeKernel, MatchesTheOracleOnAPhotograph) {
    const std::string header = "P6\n192 96\n255\n";
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(PhotoCrop), header.size()), header);
    constexpr int32_t Width = 192, Height = 96;
    const uint8_t* const pixels = PhotoCrop + header.size();
    ASSERT_EQ(PhotoCropSize, header.size() + size_t{3} * Width * Height);
    Bytes coded, plane(Width);
    for (int32_t y = 0; y < Height; ++y) {
        for (int32_t k = 0; k < 3; ++k) {
            for (int32_t x = 0; x < Width; ++x) plane[x] = pixels[(size_t{3} * (y * Width + x)) + k];
            const size_t at = coded.size();
            coded.resize(at + RleWorstCaseBytes(Width));
            coded.resize(at + RleCodeLine(plane.data(), Width, coded.data() + at));
        }
    }
    const std::vector<int32_t> planeLines(3 * Height, Width);
    std::vector<int32_t> otherLines;
    for (int32_t i = 0; i < 3 * Height; ++i) otherLines.push_back(i % 3 == 0 ? 1 : 97 + i % 130);
    std::vector<uint32_t> sizes;
    for (uint32_t size = 1; size <= 200; ++size) sizes.push_back(size);
    sizes.push_back(65536);
    for (const auto& lengths : {planeLines, otherLines}) {
        for (uint32_t size : sizes) {
            const Decoded got = DecodeStream(coded, size, lengths, Decode());
            ExpectSameAsOracle(got, DecodeStream(coded, size, lengths, nullptr), "buffer " + std::to_string(size));
        }
    }
    const Decoded whole = DecodeStream(coded, 65536, planeLines, Decode());
    for (int32_t y = 0; y < Height; ++y) {
        for (int32_t x = 0; x < Width; ++x) {
            ASSERT_EQ(whole.lines[3 * y + 1][x], pixels[size_t{3} * (y * Width + x) + 1]) << y << ", " << x;
        }
    }
}

} // namespace
