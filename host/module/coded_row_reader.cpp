/*
 * Counts a page's coded rows by reading its byte range from the descriptor in bounded pieces. Each
 * step reads after the last offset and feeds the running count, until the rows are complete or the
 * bytes end; the result is then copied into the page's data.
 */
#include "host/module/coded_row_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "format/cpu_level.h"
#include "host/files/positioned_io.h"
#include "host/printable_name.h"
#include "host/tool_error.h"

namespace {

size_t PieceBytesFor(CodedRange range) {
    // The min keeps a start past the limit from wrapping the unsigned difference: start 100, limit
    // 90 gives 0, which the clamp raises to 1.
    const uint64_t bytes = range.Limit - std::min(range.Start, range.Limit);
    return static_cast<size_t>(std::clamp<uint64_t>(bytes, 1, CodedRowReader::PieceBytes));
}

} // namespace

CodedRowReader::CodedRowReader(int fd, const std::filesystem::path& name, const RowCount& start, CodedRange range)
    : fd_(fd), name_(name), count_(start), range_(range), next_(range.Start),
      pieceBytes_(PieceBytesFor(range)),
      piece_(std::make_unique_for_overwrite<uint8_t[]>(pieceBytes_)) {}

bool CodedRowReader::Step() {
    if (CountOver(count_) || next_ >= range_.Limit || BeyondKernelReach(next_)) return false;
    // Never 0 here: a carried byte implies a piece of at least two bytes whenever range remains,
    // so a read of 0 means the file ended.
    const auto want = static_cast<size_t>(std::min<uint64_t>(pieceBytes_ - kept_, range_.Limit - next_));
    const ssize_t got = ReadAt(fd_, piece_.get() + kept_, want, static_cast<off_t>(next_));
    if (got < 0) FailInput(PrintableName(name_) + ": cannot read: " + std::strerror(errno));
    if (got == 0) return false;
    next_ += uint64_t(got);
    const size_t size = kept_ + size_t(got);
    const uint64_t used = CountRows(&count_, piece_.get(), size);
    kept_ = size - used;
    // With 65536 bytes held and 65535 used, the last byte moves to the front and the next read
    // lands behind it; next_ is already past it.
    if (kept_ == 1) piece_[0] = piece_[used];
    return true;
}

void FillRows(PageData& data, const RowCount& count) {
    data.Height = count.Height;
    data.WholeRows = WholeRows(count);
    data.DataEnd = data.Range.Start + count.Used;
    data.Counted = true;
}

void CodedRowReader::Fill(PageData& data) const { FillRows(data, count_); }

RowCount CountPageRows(int fd, const std::filesystem::path& name, const RowCount& start, PageData& data) {
    CodedRowReader reader(fd, name, start, data.Range);
    while (reader.Step()) {
    }
    reader.Fill(data);
    return reader.Count();
}
