// Random plane lines coded by RleEncodeLine and decoded through read buffers
// of random sizes, with the kernels the module picks, come back exactly.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filter/kernel.h"
#include "filter/line_kernels.h"
#include "memory_kernel.h"
#include "read/rle_decode.h"
#include "write/rle_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Lines rich in what the coding cares about: runs up to and past 63, lone
// bytes of 0xC0 and above, and noise.
Bytes RandomLine(std::mt19937& rng) {
    Bytes line(std::uniform_int_distribution<size_t>(1, 400)(rng));
    for (size_t i = 0; i < line.size();) {
        const size_t run = std::min(line.size() - i, std::uniform_int_distribution<size_t>(1, rng() % 4 ? 4 : 140)(rng));
        const uint8_t value = rng() % 3 ? static_cast<uint8_t>(0xBE + rng() % 4) : static_cast<uint8_t>(rng());
        for (size_t k = 0; k < run; ++k) line[i + k] = rng() % 8 ? value : static_cast<uint8_t>(rng());
        i += run;
    }
    return line;
}

TEST(RleRoundTrip, RandomLinesThroughRandomReadBuffers) {
    const LineKernels& kernels = SelectLineKernels();
    std::mt19937 rng(20240611);
    for (int round = 0; round < 300; ++round) {
        memory_kernel::Reset();
        std::vector<Bytes> lines(std::uniform_int_distribution<int>(1, 12)(rng));
        for (Bytes& line : lines) line = RandomLine(rng);

        const int32_t out = HostOpenFile("coded", HostOpenForNewFile, HostModeWrite);
        ASSERT_GE(out, 0);
        for (const Bytes& line : lines) {
            Bytes coded(2 * line.size());
            const uint32_t before = static_cast<uint32_t>(memory_kernel::FileBytes("coded").size());
            const auto length = static_cast<uint32_t>(line.size());
            ASSERT_EQ(RleEncodeLine(out, line.data(), length, coded.data(), kernels.CodeLine), StatusSuccess);
            EXPECT_LE(memory_kernel::FileBytes("coded").size() - before, 2 * line.size());
        }
        HostCloseFile(out);

        // One read state over every line, as the loader decodes a page.
        const int32_t in = HostOpenFile("coded", HostOpenForLoad, HostModeRead);
        ASSERT_GE(in, 0);
        const uint32_t size = std::uniform_int_distribution<uint32_t>(1, 70)(rng);
        Bytes buffer(size);
        RleReadState state = StartReading(buffer.data(), size);
        for (size_t i = 0; i < lines.size(); ++i) {
            Bytes decoded(lines[i].size() + 1, 0xEE);
            ASSERT_EQ(kernels.DecodeLine(decoded.data(), in, static_cast<int32_t>(lines[i].size()), &state),
                      static_cast<int32_t>(lines[i].size()))
                << "round " << round << ", line " << i << ", read buffer " << size;
            EXPECT_EQ(decoded.back(), 0xEE) << "wrote past the line";
            decoded.pop_back();
            ASSERT_EQ(decoded, lines[i]) << "round " << round << ", line " << i << ", read buffer " << size;
        }
        // Nothing is left over: the coded lines end with the data.
        Bytes tail(1);
        EXPECT_EQ(kernels.DecodeLine(tail.data(), in, 1, &state), 0);
        HostCloseFile(in);
    }
    memory_kernel::Reset();
}

} // namespace
