// Saving speed through the in-memory kernel: whole pages at 24 and 1 bits
// against a plain copy of the same bytes, and appending a page to DCX files
// of different lengths.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "kernel_levels.h"
#include "memory_kernel.h"
#include "save_host.h"
#include "write/rle_encode.h"

namespace {

constexpr const char* Name = "bench.pcx";

// A page of `depth` bits whose rows `fill(row, y, rng)` draws.
template <class FillRow>
save_host::SaveHost DrawnPage(int32_t width, int32_t height, int32_t depth, uint32_t seed, FillRow fill) {
    save_host::SaveHost host;
    host.Image = save_host::MakeImage(width, height, depth);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < height; ++y) fill(save_host::Row(host.Image, y), y, rng);
    return host;
}

// Smooth gradients with sensor-like noise: few runs, many bytes of 0xC0 and
// above.
save_host::SaveHost PhotoPage(int32_t width, int32_t height) {
    return DrawnPage(width, height, 24, 7, [&](uint8_t* row, int32_t y, std::mt19937& rng) {
        for (int32_t x = 0; x < width; ++x) {
            const int noise = int(rng() % 7) - 3;
            row[3 * x + 0] = uint8_t(((x * 255) / width + noise) & 0xFF);
            row[3 * x + 1] = uint8_t(((y * 255) / height + noise) & 0xFF);
            row[3 * x + 2] = uint8_t((((x + y) * 127) / (width + height) + 64 + noise) & 0xFF);
        }
    });
}

// Every byte drawn at random: almost no runs, a quarter of the bytes 0xC0
// and above, the coder's most costly page short of all pairs.
save_host::SaveHost NoisePage(int32_t width, int32_t height) {
    return DrawnPage(width, height, 24, 13, [&](uint8_t* row, int32_t, std::mt19937& rng) {
        for (int32_t x = 0; x < 3 * width; ++x) row[x] = uint8_t(rng());
    });
}

// A scanned letter at fax width: white rows, and rows of text strokes.
save_host::SaveHost FaxPage(int32_t width, int32_t height) {
    const int32_t rowBytes = (width + 7) / 8;
    save_host::SaveHost host = DrawnPage(width, height, 1, 11, [&](uint8_t* row, int32_t y, std::mt19937& rng) {
        std::memset(row, 0, size_t(rowBytes));
        if ((y / 24) % 2 == 1 && y % 24 < 16) {
            for (int32_t x = 20; x < rowBytes - 20; ++x) {
                if (rng() % 3 == 0) row[x] = uint8_t(rng());
            }
        }
    });
    host.Image.Palette = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    return host;
}

void SavePageLoop(benchmark::State& state, save_host::SaveHost& host, int32_t depth) {
    const int64_t bytes = int64_t{host.Image.Width} * depth / 8 * host.Image.Height;
    for (auto _ : state) {
        state.PauseTiming();
        memory_kernel::Reset();
        // Room for the whole page, its memory touched once here, so that
        // what gets measured is the saving and not the in-memory file
        // growing or the system mapping its pages in.
        memory_kernel::Bytes file(static_cast<size_t>(2 * bytes + 65536));
        file.clear();
        memory_kernel::PutFile(Name, std::move(file));
        host.Calls.clear();
        state.ResumeTiming();
        if (save_host::SavePage(host, Name, depth) != StatusSuccess) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["ratio"] = double(memory_kernel::FileBytes(Name).size()) / double(bytes);
    memory_kernel::Reset();
}

void CopyLoop(benchmark::State& state, int64_t bytes) {
    std::vector<uint8_t> from(static_cast<size_t>(bytes), 0x5A);
    std::vector<uint8_t> to(static_cast<size_t>(bytes));
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

// The photo-like page of the load benchmarks.
constexpr int32_t PhotoWidth = 4000, PhotoHeight = 3000;
constexpr int32_t FaxWidth = 1728, FaxHeight = 2200;

void BM_Save24BitPhoto(benchmark::State& state) {
    save_host::SaveHost host = PhotoPage(PhotoWidth, PhotoHeight);
    SavePageLoop(state, host, 24);
}
BENCHMARK(BM_Save24BitPhoto)->Unit(benchmark::kMillisecond);

void BM_Save24BitNoise(benchmark::State& state) {
    save_host::SaveHost host = NoisePage(PhotoWidth, PhotoHeight);
    SavePageLoop(state, host, 24);
}
BENCHMARK(BM_Save24BitNoise)->Unit(benchmark::kMillisecond);

void BM_Memcpy24BitPhoto(benchmark::State& state) { CopyLoop(state, int64_t{PhotoWidth} * 3 * PhotoHeight); }
BENCHMARK(BM_Memcpy24BitPhoto)->Unit(benchmark::kMillisecond);

void BM_Save1BitFax(benchmark::State& state) {
    save_host::SaveHost host = FaxPage(FaxWidth, FaxHeight);
    SavePageLoop(state, host, 1);
}
BENCHMARK(BM_Save1BitFax)->Unit(benchmark::kMicrosecond);

void BM_Memcpy1BitFax(benchmark::State& state) { CopyLoop(state, int64_t{FaxWidth} / 8 * FaxHeight); }
BENCHMARK(BM_Memcpy1BitFax)->Unit(benchmark::kMicrosecond);

// The photo's plane lines, split beforehand, one after another.
std::vector<uint8_t> PhotoPlaneLines(save_host::SaveHost host) {
    const size_t planeLine = PhotoWidth;
    std::vector<uint8_t> lines(planeLine * 3 * PhotoHeight);
    for (int32_t y = 0; y < PhotoHeight; ++y) {
        const uint8_t* row = save_host::Row(host.Image, y);
        for (int p = 0; p < 3; ++p) {
            uint8_t* line = lines.data() + (size_t(y) * 3 + size_t(p)) * planeLine;
            for (int32_t x = 0; x < PhotoWidth; ++x) line[x] = row[3 * x + p];
        }
    }
    return lines;
}

// The coder alone over the photo's plane lines, without host, kernel or
// split, at each kernel level this CPU runs.
void BM_CodePhotoPlaneLines(benchmark::State& state, const LineKernels* kernels) {
    const std::vector<uint8_t> lines = PhotoPlaneLines(PhotoPage(PhotoWidth, PhotoHeight));
    std::vector<uint8_t> coded(RleWorstCaseBytes(PhotoWidth));
    for (auto _ : state) {
        for (size_t at = 0; at < lines.size(); at += PhotoWidth) {
            benchmark::DoNotOptimize(kernels->CodeLine(lines.data() + at, PhotoWidth, coded.data()));
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(lines.size()));
}

// The split of the photo's rows into plane lines alone.
void BM_SplitPhotoRows(benchmark::State& state, const LineKernels* kernels) {
    save_host::SaveHost host = PhotoPage(PhotoWidth, PhotoHeight);
    std::vector<uint8_t> plane(PhotoWidth + 1);
    const auto rowBytes = static_cast<uint32_t>(3 * PhotoWidth);
    for (auto _ : state) {
        for (int32_t y = 0; y < PhotoHeight; ++y) {
            for (int32_t p = 0; p < 3; ++p) {
                kernels->SplitPlane(save_host::Row(host.Image, y), rowBytes, PhotoWidth, p, plane.data());
                benchmark::DoNotOptimize(plane.data());
                benchmark::ClobberMemory();
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{PhotoWidth} * 3 * PhotoHeight);
}

const bool KernelsRegistered = [] {
    for (const LineKernels* kernels : RunnableKernels()) {
        const std::string level = LevelName(kernels->Level);
        benchmark::RegisterBenchmark(("BM_CodePhotoPlaneLines/" + level).c_str(), BM_CodePhotoPlaneLines, kernels)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_SplitPhotoRows/" + level).c_str(), BM_SplitPhotoRows, kernels)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

// A DCX file of `pages` small pages behind a full-size directory, as this
// module writes them.
memory_kernel::Bytes DcxOfPages(int pages) {
    constexpr size_t PageBytes = 200;
    memory_kernel::Bytes file(DcxDirectorySize + pages * PageBytes, 0x33);
    std::memset(file.data(), 0, DcxDirectorySize);
    StoreLe32(file.data(), DcxMagic);
    for (int k = 0; k < pages; ++k) StoreLe32(file.data() + 4 + 4 * k, uint32_t(DcxDirectorySize + k * PageBytes));
    return file;
}

// Appending must cost the same whatever the number of pages already there:
// one directory write plus the page, never a move.
void BM_AppendDcxPage(benchmark::State& state) {
    const memory_kernel::Bytes before = DcxOfPages(int(state.range(0)));
    save_host::SaveHost host;
    host.Image = save_host::MakeImage(64, 64, 8);
    for (auto _ : state) {
        state.PauseTiming();
        memory_kernel::Reset();
        // Room to grow, so that the kernel's own copy of a larger file on
        // appending is not what gets measured.
        memory_kernel::Bytes file;
        file.reserve(before.size() + 65536);
        file.assign(before.begin(), before.end());
        memory_kernel::PutFile(Name, std::move(file));
        host.Calls.clear();
        state.ResumeTiming();
        if (save_host::SavePage(host, Name, 8, 2) != StatusSuccess) state.SkipWithError("save failed");
    }
    memory_kernel::Reset();
}
BENCHMARK(BM_AppendDcxPage)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
