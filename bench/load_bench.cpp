// fltLoad of large pages through the memory kernel, next to a plain memcpy
// of the same decoded bytes, and the count of a page's rows that pcx makes
// before it loads a page. All report bytes of decoded pixels per second.
// The coded pages' loads are timed beside the same pixels stored
// uncompressed, in turn within each iteration. What the coded photographs
// hold, and the numbers measured, are in NOTES.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/kernel.h"
#include "format/coded_rows.h"
#include "format/pcx_header.h"
#include "memory_kernel.h"
#include "kernel_levels.h"
#include "read/rle_decode.h"
#include "write/rle_encode.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t Width = 4000;
constexpr int32_t Height = 3000;
constexpr int32_t ReadBufferSize = 64 * 1024;

// Appends the coded line, as the module's saver codes it.
void CodeLine(const Bytes& line, Bytes* out) {
    const size_t at = out->size();
    out->resize(at + RleWorstCaseBytes(line.size()));
    out->resize(at + RleCodeLine(line.data(), static_cast<uint32_t>(line.size()), out->data() + at));
}

// Appends a plane line, coded or as it stands.
void AppendPlaneLine(const Bytes& line, bool coded, Bytes* out) {
    if (coded) {
        CodeLine(line, out);
    } else {
        out->insert(out->end(), line.begin(), line.end());
    }
}

Bytes PageHeader(int planes, int bits, int planeBytes, const uint8_t* map6, bool coded = true) {
    PcxHeader h{};
    h.Manufacturer = PcxManufacturer;
    h.Version = 5;
    h.Encoding = coded ? PcxEncodingRunLength : PcxEncodingNone;
    h.BitsPerPlane = static_cast<int8_t>(bits);
    h.XMax = Width - 1;
    h.YMax = Height - 1;
    h.Planes = static_cast<int8_t>(planes);
    h.BytesPerPlaneLine = static_cast<int16_t>(planeBytes);
    if (map6) std::memcpy(h.ColorMap, map6, 6);
    Bytes out(PcxHeaderSize);
    EncodePcxHeader(&h, out.data());
    return out;
}

struct Lcg {
    uint32_t state = 12345;
    uint32_t Next() { return state = state * 1664525u + 1013904223u; }
};

// Smooth gradients in each channel with a little sensor noise: few runs, a
// quarter of the bytes above 0xBF and so coded as runs of one. Stored
// uncompressed, the same pixels cost fltLoad everything but the decoding.
Bytes PhotoPage(bool coded) {
    Bytes file = PageHeader(3, 8, Width, nullptr, coded);
    Bytes line(Width);
    Lcg noise;
    for (int y = 0; y < Height; ++y) {
        for (int k = 0; k < 3; ++k) {
            for (int x = 0; x < Width; ++x) {
                const int base = k == 0 ? x * 255 / Width : k == 1 ? y * 255 / Height : (x + y) * 255 / (Width + Height);
                const int v = base + static_cast<int>(noise.Next() >> 29) - 4;
                line[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
            AppendPlaneLine(line, coded, &file);
        }
    }
    return file;
}

// The photograph that bench/CMakeLists.txt puts together, as a 24-bit page,
// coded or not; empty when it is not there.
Bytes RealPhotoPage(bool coded) {
    std::FILE* f = std::fopen(PCX_BENCH_PHOTO, "rb");
    if (!f) return {};
    int width = 0, height = 0, depth = 0;
    const bool fits = std::fscanf(f, "P6 %d %d %d", &width, &height, &depth) == 3 && width == Width &&
                      height == Height && depth == 255 && std::fgetc(f) != EOF;
    Bytes pixels(fits ? size_t{3} * Width * Height : 0);
    const bool read = fits && std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
    std::fclose(f);
    if (!read) return {};
    Bytes file = PageHeader(3, 8, Width, nullptr, coded);
    Bytes line(Width);
    for (int y = 0; y < Height; ++y) {
        for (int k = 0; k < 3; ++k) {
            for (int x = 0; x < Width; ++x) line[x] = pixels[size_t{3} * (size_t{Width} * y + x) + k];
            AppendPlaneLine(line, coded, &file);
        }
    }
    return file;
}

// White paper with lines of black "text" strokes.
Bytes FaxPage() {
    const uint8_t blackWhite[6] = {0, 0, 0, 255, 255, 255};
    const int planeBytes = Width / 8;
    Bytes file = PageHeader(1, 1, planeBytes, blackWhite);
    Bytes line(planeBytes);
    Lcg strokes;
    for (int y = 0; y < Height; ++y) {
        std::memset(line.data(), 0xFF, line.size());
        if (y % 60 >= 20 && y % 60 < 44) {
            for (int x = 40; x < planeBytes - 40; ++x) {
                if (strokes.Next() % 3 == 0) line[x] = static_cast<uint8_t>(strokes.Next() >> 24);
            }
        }
        CodeLine(line, &file);
    }
    return file;
}

struct Frame {
    Bytes bytes;
    int32_t stride;
};

int32_t FLTAPI CopyRow(uintptr_t context, BitmapDesc*, const uint8_t* line, uint32_t, int32_t row, int32_t, uintptr_t) {
    auto* frame = reinterpret_cast<Frame*>(context);
    std::memcpy(frame->bytes.data() + static_cast<size_t>(row) * frame->stride, line, frame->stride);
    return 1;
}

int32_t RowBytes(int32_t bitsPerPixel) { return (Width * bitsPerPixel + 31) / 32 * 4; }

// Loads `name` into `frame`, as a host with its own storage does: only the
// module's work and the row copy.
bool LoadInto(const char* name, Frame* frame, int32_t bitsPerPixel) {
    BitmapDesc bitmap{};
    bitmap.BitsPerPixel = bitsPerPixel;
    bitmap.Flags = BitmapStorageAllocated;
    bitmap.Height = Height;
    bitmap.BytesPerLine = frame->stride;
    LoadRequest request{};
    request.FileName = name;
    request.Bitmap = &bitmap;
    request.LineCallback = CopyRow;
    request.CallbackContext = reinterpret_cast<uintptr_t>(frame);
    request.Page = 1;
    request.ReadBufferSize = ReadBufferSize;
    const bool loaded = fltLoad(&request) == 1;
    benchmark::DoNotOptimize(frame->bytes.data());
    memory_kernel::ClearLog();
    return loaded;
}

void LoadPage(benchmark::State& state, const Bytes& file, int32_t bitsPerPixel) {
    memory_kernel::Reset();
    memory_kernel::PutFile("page", file);
    Frame frame{Bytes(static_cast<size_t>(RowBytes(bitsPerPixel)) * Height), RowBytes(bitsPerPixel)};
    for (auto _ : state) {
        if (!LoadInto("page", &frame, bitsPerPixel)) state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Width * Height * bitsPerPixel / 8);
    state.counters["coded_MB"] = static_cast<double>(file.size()) / 1e6;
}

// A coded 24-bit page and the same pixels stored uncompressed, loaded in
// turn: the benchmark's time is the coded load's, and the counters give the
// uncompressed load's and the ratio, so that a busy machine slows both alike.
void LoadCodedBesideUncompressed(benchmark::State& state, const Bytes& coded, const Bytes& uncompressed) {
    if (coded.empty()) {
        state.SkipWithError("no photograph: python3-skimage and ImageMagick make it at build time");
        return;
    }
    memory_kernel::Reset();
    memory_kernel::PutFile("coded", coded);
    memory_kernel::PutFile("uncompressed", uncompressed);
    Frame frame{Bytes(static_cast<size_t>(RowBytes(24)) * Height), RowBytes(24)};
    using Clock = std::chrono::steady_clock;
    double uncompressedSeconds = 0;
    double codedSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const bool raw = LoadInto("uncompressed", &frame, 24);
        const auto middle = Clock::now();
        const bool decoded = LoadInto("coded", &frame, 24);
        const auto end = Clock::now();
        if (!raw || !decoded) state.SkipWithError("load failed");
        const double seconds = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(seconds);
        codedSeconds += seconds;
        uncompressedSeconds += std::chrono::duration<double>(middle - start).count();
    }
    const auto n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * Width * Height);
    state.counters["uncompressed_ms"] = uncompressedSeconds / n * 1e3;
    state.counters["coded_per_uncompressed"] = codedSeconds / uncompressedSeconds;
    state.counters["coded_MB"] = static_cast<double>(coded.size()) / 1e6;
}

void CopyPixels(benchmark::State& state, int32_t bitsPerPixel) {
    const size_t bytes = static_cast<size_t>(Width) * Height * bitsPerPixel / 8;
    Bytes from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

const Bytes& Photo() {
    static const Bytes file = PhotoPage(true);
    return file;
}

const Bytes& UncompressedPhoto() {
    static const Bytes file = PhotoPage(false);
    return file;
}

const Bytes& RealPhoto() {
    static const Bytes file = RealPhotoPage(true);
    return file;
}

const Bytes& UncompressedRealPhoto() {
    static const Bytes file = RealPhotoPage(false);
    return file;
}

const Bytes& Fax() {
    static const Bytes file = FaxPage();
    return file;
}

// The decoder alone over every plane line of a 24-bit page: what fltLoad
// costs beyond reading, merging and the host's row copy. At each kernel
// level this CPU runs.
void BM_DecodeLines(benchmark::State& state, const Bytes& page, const LineKernels* kernels) {
    if (page.empty()) {
        state.SkipWithError("no photograph: python3-skimage and ImageMagick make it at build time");
        return;
    }
    memory_kernel::Reset();
    memory_kernel::PutFile("page", page);
    Bytes buffer(ReadBufferSize), line(Width);
    for (auto _ : state) {
        const int32_t file = HostOpenFile("page", HostOpenForLoad, HostModeRead);
        HostSeekFile(file, PcxHeaderSize, HostSeekStart);
        RleReadState reading = StartReading(buffer.data(), ReadBufferSize);
        for (int i = 0; i < 3 * Height; ++i) kernels->DecodeLine(line.data(), file, Width, &reading);
        benchmark::DoNotOptimize(line.data());
        HostCloseFile(file);
        memory_kernel::ClearLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3 * Width * Height);
}

// The walk of a page's tokens that counts its rows, over the coded bytes in
// memory, against the decoder above.
void BM_CountRows(benchmark::State& state, const Bytes& file, KernelLevel level) {
    PcxHeader header;
    DecodePcxHeader(file.data(), &header);
    for (auto _ : state) {
        RowCount count = StartRowCount(header, level);
        CountRows(&count, file.data() + PcxHeaderSize, file.size() - PcxHeaderSize);
        if (!RowsComplete(count)) state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(count.Used);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(header.Planes) *
                            header.BytesPerPlaneLine * Height);
}

void BM_LoadPhoto24(benchmark::State& state) { LoadPage(state, Photo(), 24); }
void BM_MemcpyPhoto24(benchmark::State& state) { CopyPixels(state, 24); }
void BM_LoadUncompressedPhoto24(benchmark::State& state) { LoadPage(state, UncompressedPhoto(), 24); }
void BM_LoadFax1(benchmark::State& state) { LoadPage(state, Fax(), 1); }
void BM_MemcpyFax1(benchmark::State& state) { CopyPixels(state, 1); }

void BM_LoadPhoto24BesideUncompressed(benchmark::State& state) {
    LoadCodedBesideUncompressed(state, Photo(), UncompressedPhoto());
}
void BM_LoadRealPhoto24BesideUncompressed(benchmark::State& state) {
    LoadCodedBesideUncompressed(state, RealPhoto(), UncompressedRealPhoto());
}

BENCHMARK(BM_LoadPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPhoto24BesideUncompressed)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRealPhoto24BesideUncompressed)->UseManualTime()->Unit(benchmark::kMillisecond);
const bool DecodeRegistered = [] {
    for (const LineKernels* kernels : RunnableKernels()) {
        const std::string name = std::string("BM_DecodePhotoLines/") + LevelName(kernels->Level);
        benchmark::RegisterBenchmark(name.c_str(), [kernels](benchmark::State& s) {
            BM_DecodeLines(s, Photo(), kernels);
        })->Unit(benchmark::kMillisecond);
        const std::string real = std::string("BM_DecodeRealPhotoLines/") + LevelName(kernels->Level);
        benchmark::RegisterBenchmark(real.c_str(), [kernels](benchmark::State& s) {
            BM_DecodeLines(s, RealPhoto(), kernels);
        })->Unit(benchmark::kMillisecond);
        const std::string photo = std::string("BM_CountRowsPhoto/") + LevelName(kernels->Level);
        benchmark::RegisterBenchmark(photo.c_str(), [kernels](benchmark::State& s) {
            BM_CountRows(s, Photo(), kernels->Level);
        })->Unit(benchmark::kMillisecond);
        const std::string fax = std::string("BM_CountRowsFax/") + LevelName(kernels->Level);
        benchmark::RegisterBenchmark(fax.c_str(), [kernels](benchmark::State& s) {
            BM_CountRows(s, Fax(), kernels->Level);
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();
BENCHMARK(BM_LoadUncompressedPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPhoto24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFax1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFax1)->Unit(benchmark::kMillisecond);

} // namespace
