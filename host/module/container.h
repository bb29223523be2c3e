// An input file as the tool reads it before any pixel: what its first bytes
// say it is and, for PCX and DCX files, where each page lies and what its
// header is good for, all as format/ rules. The file is opened once by name
// and held under a shared lock, so that no pcx run changes it meanwhile; the
// kernel's handle, which serves the module's information query too, reaches
// exactly that file.
#ifndef PCX_HOST_MODULE_CONTAINER_H
#define PCX_HOST_MODULE_CONTAINER_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "format/coded_rows.h"
#include "format/cpu_level.h"
#include "format/dcx_directory.h"
#include "format/page_verdict.h"
#include "host/contract.h"
#include "host/files/file_lock.h"

// When a page's rows are counted: before anything else, or, for a page
// large enough to gain by it, beside its load (see LoadPage).
enum class RowCounting { First, BesideLoad };

// What a page's own bytes hold, read once the header describes an image.
struct PageData {
    bool Counted = true;        // false: left to be counted beside its load, which learns the three below
    int32_t Height = 0;
    int32_t WholeRows = 0;      // rows its own bytes yield in full: Height when they hold the image
    TrailingPaletteVerdict Palette{}; // a 256-colour page's palette: NotUsed on other pages
    CodedRange Range{};         // its own coded bytes: up to a whole palette, or to its end
    uint64_t DataEnd = 0;       // one past the last coded byte the image takes, or where the data ended
};

// Its own bytes end before its last row.
inline bool IsCutShort(const PageData& data) { return data.WholeRows < data.Height; }

// A 256-colour page whose palette is missing or cut short: it loads in greys.
inline bool ShownInGreys(const PageData& data) {
    return data.Palette.Fit == TrailingPaletteFit::Absent || data.Palette.Fit == TrailingPaletteFit::CutShort;
}

// One page: where it lies, what the read of its header brought, the verdict
// on it (DataCutShort when its own bytes end before its last row,
// PaletteCutShort when its palette block does), and what its data holds.
struct PageProbe {
    PageLocation Span;
    int32_t HeaderBytes;
    PageVerdict Verdict;
    PageData Data;
};

class Container {
public:
    // Throws ToolError(BadInput), naming the file, when it is no regular file
    // or cannot be opened or read. Waits while a pcx run changes the file.
    // When the journal of an append that did not finish lies beside it, the
    // file is read as the journal says it was, with a notice.
    explicit Container(const std::filesystem::path& path);
    // The file that the caller holds under its own lock, as it is.
    Container(const std::filesystem::path& path, const LockedFile& held);
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    FileType Type() const { return type_; }
    uint64_t FileSize() const { return size_; }

    // The first DcxDirectorySize bytes as a directory block (zeros past the
    // end of the file), and what the read of them returned.
    std::span<const uint8_t> Head() const { return head_; }
    int32_t HeadRead() const { return headRead_; }

    // The page table of a PCX or DCX file; a file of another type has none.
    const PageTable& Pages() const { return *pages_; }
    int32_t PageCount() const { return pages_ ? pages_->Count : 0; }
    // Reads and judges the header of `page`, from 1 to PageCount(), and
    // reads its data once to count the rows it holds, unless `counting`
    // leaves that to the load.
    PageProbe Page(int32_t page, RowCounting counting = RowCounting::First) const;

    // The open kernel handle, for fltInfo.
    int32_t Handle() const { return handle_; }
    // The file's descriptor, held open and locked as long as the container
    // lives: for reads with pread, on any thread.
    int Descriptor() const { return descriptor_; }
    // The kernel level for counting its pages' rows.
    KernelLevel Level() const { return level_; }

    // What the reader should be told about the file: a journal that was
    // read through, or one that does not fit it.
    const std::vector<std::string>& Notices() const { return notices_; }
    // Whether it is read as the journal of an append that did not finish
    // says it was before that append.
    bool ReadAsBefore() const { return readAsBefore_; }

private:
    void Read(const LockedFile& file);
    void ReadAsJournalSays(const LockedFile& file);
    void TablePages();
    [[noreturn]] void Fail(const char* what, int cause) const;
    // Reads up to `size` bytes at `offset`; the count read (0 past the
    // kernel's reach). Throws on a failed read.
    int32_t ReadAt(uint64_t offset, uint8_t* bytes, int32_t size) const;
    // The byte at `offset`, or -1 at or past `end` or where none was read.
    int32_t ByteAt(uint64_t offset, uint64_t end) const;
    TrailingPaletteVerdict JudgePalette(const PageLocation& span, const RowCount& count, const CodedRange& range) const;
    PageData ReadData(const PageProbe& probe, RowCounting counting) const;

    std::filesystem::path path_;
    int32_t handle_ = -1;
    int descriptor_ = -1;
    uint64_t size_ = 0;
    std::array<uint8_t, DcxDirectorySize> head_{};
    int32_t headRead_ = 0;
    FileType type_ = FileType::Unknown;
    std::unique_ptr<PageTable> pages_;
    std::unique_ptr<LockedFile> lock_; // unless the caller holds one
    std::vector<std::string> notices_;
    bool readAsBefore_ = false;
    KernelLevel level_ = BestKernelLevel(); // asked once for all the pages
};

// What the first bytes of a file say it is, from one small read, for
// naming outputs before any work starts; Unknown also for a file that is no
// regular file or cannot be read.
FileType PeekFileType(const std::filesystem::path& path);

// Refuses anything but an existing regular file, naming it.
void RequireRegularFile(const std::filesystem::path& path);

#endif
