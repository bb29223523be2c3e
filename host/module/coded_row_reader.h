// The count of a page's rows (format/coded_rows.h) fed from the file, with
// pread on the descriptor the container holds, never through the kernel's
// handle: the module's reads share that handle's position and the kernel's
// handle table is not thread-safe, so this way the count may also run on a
// thread of its own. It reads pieces of at most PieceBytes, so that it costs
// little memory whatever the page's size.
#ifndef PCX_HOST_MODULE_CODED_ROW_READER_H
#define PCX_HOST_MODULE_CODED_ROW_READER_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "format/coded_rows.h"
#include "host/module/container.h"

class CodedRowReader {
public:
    static constexpr size_t PieceBytes = 64 * 1024;

    // `start` is StartRowCount's for the page's header; `name` is the
    // file's, for the message of a failed read, and must outlive the reader.
    // The piece is allocated here, no larger than the range.
    CodedRowReader(int fd, const std::filesystem::path& name, const RowCount& start, CodedRange range);

    // Reads and counts the next piece; false once the count is over: every
    // row's bytes found (CountOver), or the page's bytes ended (or what the kernel can reach of
    // them, as for the module). Throws ToolError(BadInput) on a failed read.
    bool Step();

    // Rows proven whole so far.
    int32_t WholeRowsSoFar() const { return WholeRows(count_); }
    // The page's data as counted so far (FillRows).
    void Fill(PageData& data) const;
    const RowCount& Count() const { return count_; }

private:
    int fd_;
    const std::filesystem::path& name_;
    RowCount count_;
    CodedRange range_;
    uint64_t next_;
    size_t pieceBytes_;
    std::unique_ptr<uint8_t[]> piece_; // left uninitialised: a small page touches only the bytes it reads
    size_t kept_ = 0;                  // a count byte the last piece ended in, carried to the next
};

// Sets the Height, WholeRows and DataEnd of `data`, whose Range was counted,
// from `count`.
void FillRows(PageData& data, const RowCount& count);

// Counts every row of the page that `data` describes (its Range), from
// `start` (StartRowCount's, or StartPageRowCount's), at once on the calling
// thread; the count, for JudgeTrailingPalette.
RowCount CountPageRows(int fd, const std::filesystem::path& name, const RowCount& start, PageData& data);

#endif
