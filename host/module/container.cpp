#include "host/module/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "format/color_class.h"
#include "host/files/journal.h"
#include "host/module/coded_row_reader.h"
#include "host/tool_error.h"
#include "host/printable_name.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

// Enough of the head for every signature.
constexpr size_t SignatureBytes = 8;

FileType TypeOf(std::span<const uint8_t> head) {
    static constexpr uint8_t PngSignature[SignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The bytes past the end of the file are zeros, which no signature holds.
    if (std::equal(std::begin(PngSignature), std::end(PngSignature), head.begin())) return FileType::Png;
    if (IsDcxDirectory(head.data())) return FileType::Dcx;
    // Classic and big TIFF, in either byte order.
    if ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
        (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))) {
        return FileType::Tiff;
    }
    if (head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileType::Pnm;
    if (head[0] == PcxManufacturer) return FileType::Pcx;
    return FileType::Unknown;
}

} // namespace

FileType PeekFileType(const fs::path& path) {
    std::array<uint8_t, SignatureBytes> head{};
    // Not even opened otherwise: opening a FIFO's reading end could cost its writer the data.
    struct stat named{};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return FileType::Unknown;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return FileType::Unknown;
    struct stat status{};
    const bool read = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::read(fd, head.data(), head.size()) >= 0;
    ::close(fd);
    return read ? TypeOf(head) : FileType::Unknown;
}

void RequireRegularFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) FailInput(PrintableName(path) + ": no such file");
    if (fs::is_directory(status)) FailInput(PrintableName(path) + ": is a folder, not a file");
    if (!fs::is_regular_file(status)) FailInput(PrintableName(path) + ": not a regular file");
}

Container::Container(const fs::path& path) : path_(path) {
    RequireRegularFile(path);
    lock_ = LockedFile::Open(path, LockMode::Shared, LockWait::Wait);
    if (!lock_) FailInput(PrintableName(path) + ": no such file");
    Read(*lock_);
    ReadAsJournalSays(*lock_);
    TablePages();
}

Container::Container(const fs::path& path, const LockedFile& held) : path_(path) {
    Read(held);
    TablePages();
}

void Container::Read(const LockedFile& file) {
    descriptor_ = file.Descriptor();
    handle_ = HostOpenFile(file.Alias().c_str(), HostOpenForLoad, HostModeRead);
    if (handle_ < 0) Fail("cannot open", errno);
    struct stat status{};
    if (::fstat(file.Descriptor(), &status) != 0) Fail("cannot read", errno);
    size_ = static_cast<uint64_t>(status.st_size);
    headRead_ = HostReadFile(handle_, head_.data(), DcxDirectorySize);
    if (headRead_ < 0) Fail("cannot read", errno);
    type_ = TypeOf(head_);
}

void Container::TablePages() {
    if (!IsPcxOrDcx(type_)) return;
    // Offsets are 32-bit; a file beyond that range ends, as far as pages go,
    // where the offsets can reach.
    pages_ = std::make_unique<PageTable>();
    ReadPageTable(head_.data(), static_cast<uint32_t>(std::min<uint64_t>(size_, UINT32_MAX)), pages_.get());
}

// In place, an append changes only the directory area and adds bytes at the
// end, so the file as it was is its old area and its old length over the
// bytes it has now; a page that only the new directory lists is absent.
void Container::ReadAsJournalSays(const LockedFile& file) {
    const JournalCheck check = CheckJournal(path_, file.Descriptor(), JournalUse::Read);
    for (const std::string& foreign : check.Foreign) {
        notices_.push_back(PrintableName(path_) + ": " + foreign + "; the file is read as it is");
    }
    if (check.Fit == JournalFit::Absent) return;
    if (check.Fit != JournalFit::Applies) {
        notices_.push_back(PrintableName(path_) + ": " + UnfitJournalWords(check) +
                           "; the file is read as it is");
        return;
    }
    const FileBefore before = Before(check.Content);
    std::copy(before.Area.begin(), before.Area.end(), head_.begin());
    size_ = before.Length;
    if (size_ < head_.size()) std::fill(head_.begin() + static_cast<ptrdiff_t>(size_), head_.end(), uint8_t{0});
    headRead_ = static_cast<int32_t>(std::min<uint64_t>(size_, DcxDirectorySize));
    type_ = TypeOf(head_);
    readAsBefore_ = true;
    notices_.push_back(PrintableName(path_) + ": an append to it did not finish; it is read as it was before " +
                       "(pcx repair " + PrintableName(path_) + " puts it back)");
}

Container::~Container() {
    if (handle_ >= 0) HostCloseFile(handle_);
}

// Only while constructing: the destructor will not run to close the handle.
void Container::Fail(const char* what, int cause) const {
    if (handle_ >= 0) HostCloseFile(handle_);
    FailInput(PrintableName(path_) + ": " + what + ": " + std::strerror(cause));
}

namespace {

// A thread costs more than counting a smaller page's rows before its load.
constexpr uint64_t LeastBesideLoad = 1024 * 1024;

} // namespace

int32_t Container::ReadAt(uint64_t offset, uint8_t* bytes, int32_t size) const {
    if (BeyondKernelReach(offset)) return 0;
    const auto at = static_cast<int32_t>(offset);
    if (HostSeekFile(handle_, at, HostSeekStart) != at) return 0;
    const int32_t got = HostReadFile(handle_, bytes, size);
    if (got < 0) FailInput(PrintableName(path_) + ": cannot read: " + std::strerror(errno));
    return got;
}

int32_t Container::ByteAt(uint64_t offset, uint64_t end) const {
    uint8_t byte = 0;
    return offset < end && ReadAt(offset, &byte, 1) == 1 ? byte : -1;
}

TrailingPaletteVerdict Container::JudgePalette(const PageLocation& span, const RowCount& count,
                                               const CodedRange& range) const {
    const int64_t at = TrailingPaletteOffset(span);
    uint8_t block[TrailingPaletteSize];
    const bool found = at >= 0 && IsTrailingPalette(block, ReadAt(uint64_t(at), block, TrailingPaletteSize));
    const RowsEnd rows = RowsEndOf(count, range);
    return JudgeTrailingPalette(span, count, range, found, ByteAt(rows.Full, range.Limit),
                                ByteAt(rows.Enough, range.Limit));
}

PageData Container::ReadData(const PageProbe& probe, RowCounting counting) const {
    PageData data;
    const PcxHeader& header = probe.Verdict.Header;
    data.Range = CodedRangeOf(probe.Span);
    // A 256-colour page's palette is judged by where its rows end, and its
    // first row needs the palette: such a page is counted first.
    const bool palette = HasTrailingPalette(PixelProduct(header));
    if (counting == RowCounting::BesideLoad && !palette && data.Range.Limit - data.Range.Start >= LeastBesideLoad) {
        data.Counted = false;
        return data;
    }
    const RowCount count = CountPageRows(descriptor_, path_, StartPageRowCount(header, level_, probe.Span), data);
    if (palette) {
        data.Palette = JudgePalette(probe.Span, count, data.Range);
        FillRows(data, PageRowsOf(count, data.Palette));
        if (data.Palette.Fit == TrailingPaletteFit::Whole) data.Range.Limit = data.Palette.At;
    }
    return data;
}

PageProbe Container::Page(int32_t page, RowCounting counting) const {
    PageProbe probe{};
    probe.Span = pages_->Pages[page - 1];
    uint8_t header[PcxHeaderSize] = {};
    probe.HeaderBytes = ReadAt(probe.Span.StartOffset, header, PcxHeaderSize);
    probe.Verdict = JudgePage(header, probe.HeaderBytes, probe.Span);
    if (probe.Verdict.Image == PageFault::None) {
        probe.Data = ReadData(probe, counting);
        if (probe.Data.Counted) probe.Verdict.Image = DataFault(!IsCutShort(probe.Data), probe.Data.Palette.Fit);
    }
    return probe;
}
