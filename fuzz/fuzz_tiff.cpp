// Feeds arbitrary bytes as a TIFF file to the tool's TIFF reader, as info and
// append --keep-damaged use it: every page is described, then every page it
// takes is opened as an image source, damaged pages too, and then each one's
// rows are read. A refusal
// (ToolError) is a correct outcome; anything else the sanitizers or the
// checks catch is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "host/cli/reporting.h"
#include "host/images/image_source.h"
#include "host/images/tiff_layout.h"
#include "host/images/tiff_reader.h"
#include "host/tool_error.h"

namespace {

// Row bytes read per run, roughly: past it a page's remaining rows are left,
// since a small file may claim pages of a million rows that decode to zeros.
// Each byte passes the instrumented per-sample conversion, some 0.6 µs a
// byte here: 32 MiB took 20 s, past the fuzzers' timeout of 10 s.
constexpr uint64_t RowByteBudget = uint64_t{4} << 20;

// Pages are kept as append --keep-damaged keeps them; their warnings are
// not the fuzzer's to show.
void Silent(const std::string&) {}

// libtiff opens by name: the input is the content of one memory file, named
// by its descriptor, as the tool names a spooled standard input.
struct MemoryFile {
    int fd = -1;
    std::string path;
};

const MemoryFile& Input() {
    static const MemoryFile file = [] {
        const int fd = memfd_create("fuzz_tiff", 0);
        FUZZ_CHECK(fd >= 0);
        return MemoryFile{fd, "/proc/self/fd/" + std::to_string(fd)};
    }();
    return file;
}

const std::string& InputPath() { return Input().path; }

void Store(const uint8_t* data, size_t size) {
    const int fd = Input().fd;
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
}

FUZZ_NO_COVERAGE size_t OpenFiles() {
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

// Reads the page's rows while the budget lasts, then its first row again,
// as a save does after the colour analysis.
void ReadPage(ImageSource& source, uint64_t& budget) {
    const SourceInfo& info = source.Info();
    FUZZ_CHECK(info.Width > 0 && info.Height > 0);
    const size_t rowBytes = SourceRowBytes(info);
    std::vector<uint8_t> first;
    uint64_t digest = 0;
    for (int32_t y = 0; y < info.Height; ++y) {
        const std::span<const uint8_t> row = source.NextRow();
        FUZZ_CHECK(row.size() == rowBytes);
        digest = fuzz::Digest(row.data(), row.size(), digest);
        if (y == 0) first.assign(row.begin(), row.end());
        if (budget < rowBytes) return;
        budget -= rowBytes;
    }
    // A branch on the digest, so that a memory checker reports any row byte
    // never written; it holds but for odds of one in 2^64.
    FUZZ_CHECK(digest != 0x5EED5EED5EED5EEDu);
    source.Rewind();
    const std::span<const uint8_t> again = source.NextRow();
    FUZZ_CHECK(std::equal(again.begin(), again.end(), first.begin(), first.end()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Damaged pages are kept, and warned of: the warnings are not wanted.
    SetVerbosity(Verbosity::Quiet);
    Store(data, size);
    std::vector<TiffLayout> pages;
    try {
        pages = DescribeTiffPages(InputPath());
    } catch (const ToolError&) {
        return 0;
    }
    const size_t filesBefore = OpenFiles();
    std::vector<std::unique_ptr<ImageSource>> sources;
    try {
        const std::shared_ptr<TiffFile> tiff = OpenTiffFile(InputPath());
        for (size_t i = 0; i < pages.size(); ++i) {
            if (!pages[i].Refusal.empty()) continue;
            try {
                sources.push_back(OpenTiffSource(tiff, static_cast<int32_t>(i + 1), DamagedPages::Keep, Silent));
            } catch (const ToolError&) {
            }
        }
    } catch (const ToolError&) {
        return 0;
    }
    // The pages share one handle of the file: an append opens them all.
    FUZZ_CHECK(OpenFiles() <= filesBefore + 1);
    uint64_t budget = RowByteBudget;
    for (const auto& source : sources) {
        try {
            ReadPage(*source, budget);
        } catch (const ToolError&) {
        }
    }
    // The last page lets the file go.
    sources.clear();
    FUZZ_CHECK(OpenFiles() == filesBefore);
    return 0;
}
