#include <gtest/gtest.h>

#include <random>

#include "memory_kernel.h"
#include "pcx_fixture.h"
#include "read/rle_decode.h"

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

TEST(RleDecodeLine, Cases) {
    for (const DecodeCase& c : Cases()) RunSteps(c, RleDecodeLine);
}

TEST(RleDecodeLine, ShortRefillAsksOnlyForThatCountAfterwards) {
    memory_kernel::Reset();
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    memory_kernel::PutFile("f", data);
    const int32_t file = memory_kernel::OpenForHost("f");
    memory_kernel::SetFault(memory_kernel::FailNth(Op::Read, 0, 3));
    Bytes buffer(8);
    RleReadState state = StartReading(buffer.data(), 8);
    Bytes line(10);
    ASSERT_EQ(RleDecodeLine(line.data(), file, 10, &state), 10);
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

// The decoder as the format reads, one byte at a time: the yardstick for the
// span-copying one.
struct Reference {
    int32_t file;
    Bytes buffer;
    uint32_t fill, position;
    uint8_t value = 0;
    int32_t count = 0;

    Reference(int32_t f, uint32_t size) : file(f), buffer(size), fill(size), position(size + 1) {}

    bool Fetch(uint8_t* b) {
        if (position >= fill) {
            const int32_t got = fill == 0 ? 0 : HostReadFile(file, buffer.data(), fill);
            fill = got > 0 ? static_cast<uint32_t>(got) : 0;
            position = 0;
            if (fill == 0) return false;
        }
        *b = buffer[position++];
        return true;
    }

    int32_t Line(uint8_t* out, int32_t length) {
        if (length <= 0) return 0;
        int32_t n = 0;
        for (int32_t i = 0; i < length; ++i) out[i] = 0;
        while (count > 0) {
            if (n == length) return n;
            out[n++] = value;
            --count;
        }
        while (n < length) {
            uint8_t b;
            if (!Fetch(&b)) return n;
            if (b < 0xC0) {
                out[n++] = b;
                continue;
            }
            count = b & 0x3F;
            if (!Fetch(&value)) {
                count = 0;
                return n;
            }
            while (count > 0) {
                if (n == length) return n;
                out[n++] = value;
                --count;
            }
        }
        return n;
    }
};

// Random streams, streams mostly of literals, of count bytes only, of long
// literal spans and of long runs, through random buffer sizes (1 included),
// random short reads and random line lengths (0 included); every fourth
// round with long lines and a large buffer, where the decoder takes whole
// blocks of input at a time.
TEST(RleDecodeLine, MatchesTheByteAtATimeDecoder) {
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

        std::vector<Bytes> want, got;
        std::vector<int32_t> wantCounts, gotCounts;
        std::vector<int64_t> wantReads, gotReads;
        for (int pass = 0; pass < 2; ++pass) {
            memory_kernel::Reset();
            memory_kernel::PutFile("f", data);
            memory_kernel::SetFault(shorten);
            const int32_t file = memory_kernel::OpenForHost("f");
            Reference reference(file, bufferSize);
            Bytes buffer(bufferSize);
            RleReadState state = StartReading(buffer.data(), bufferSize);
            for (int32_t length : lengths) {
                Bytes line(static_cast<size_t>(length), Guard);
                if (pass == 0) {
                    wantCounts.push_back(reference.Line(line.data(), length));
                    want.push_back(line);
                } else {
                    gotCounts.push_back(RleDecodeLine(line.data(), file, length, &state));
                    got.push_back(line);
                }
            }
            for (const auto& call : memory_kernel::CallsOf(Op::Read)) {
                (pass == 0 ? wantReads : gotReads).push_back(call.value);
            }
        }
        ASSERT_EQ(gotCounts, wantCounts) << "round " << round;
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_EQ(gotReads, wantReads) << "round " << round;
    }
}

} // namespace
