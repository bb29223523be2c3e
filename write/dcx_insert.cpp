#include "write/dcx_insert.h"

#include <algorithm>
#include <cstring>

#include "filter/kernel.h"
#include "format/coded_rows.h"
#include "format/color_class.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"
#include "read/page_reader.h"
#include "write/dcx_plan.h"

namespace {

constexpr uint32_t MoveBufferLargest = 32768;
constexpr uint32_t MoveBufferStep = 1024;

// How far the move has come, so that a failure can be undone.
struct MoveProgress {
    int64_t movedFrom;      // old bytes from here to the old end have a copy `shift` higher
    int64_t writtenFrom;    // lowest offset written so far
    int64_t pieceStart;     // old offset of a piece that was read but maybe not written; -1 for none
    bool blockUpdated;      // the block holds the new directory
    bool directoryWritten;  // the first bytes of the file may hold the new directory
};

struct MoveBuffer {
    uint8_t* bytes;
    uint32_t size;
};

bool SeekTo(int32_t file, int64_t offset) {
    return HostSeekFile(file, static_cast<int32_t>(offset), HostSeekStart) == offset;
}

bool WriteAll(int32_t file, const uint8_t* bytes, int64_t count) {
    return HostWriteFile(file, bytes, static_cast<uint32_t>(count)) == count;
}

bool ReadAll(int32_t file, uint8_t* bytes, int64_t count) {
    return HostReadFile(file, bytes, static_cast<uint32_t>(count)) == count;
}

bool AllocateMoveBuffer(MoveBuffer* buffer) {
    for (uint32_t size = MoveBufferLargest; size >= MoveBufferStep; size -= MoveBufferStep) {
        if (void* bytes = HostAlloc(size)) {
            *buffer = MoveBuffer{static_cast<uint8_t*>(bytes), size};
            return true;
        }
    }
    return false;
}

// Moves the page data up by the shift, back to front so that no byte is
// overwritten before it has been read, then zeros the gap below it.
int32_t MakeRoom(int32_t file, const InsertPlan& plan, const MoveBuffer& buffer, MoveProgress* progress) {
    const int64_t shift = plan.Shift;
    if (plan.MovesData) {
        // Lengthening first shows a full disk before any page data moves.
        const int64_t last = plan.Length + shift - 1;
        if (!SeekTo(file, last)) return StatusSeekFailed;
        progress->writtenFrom = last;
        const uint8_t zero = 0;
        if (!WriteAll(file, &zero, 1)) return StatusWriteFailed;

        for (int64_t readAt = plan.Length; readAt > plan.Lowest;) {
            const int64_t count = std::min<int64_t>(buffer.size, readAt - plan.Lowest);
            const int64_t from = readAt - count;
            if (!SeekTo(file, from)) return StatusSeekFailed;
            if (!ReadAll(file, buffer.bytes, count)) return StatusReadFailed;
            progress->pieceStart = from;
            if (!SeekTo(file, from + shift)) return StatusSeekFailed;
            progress->writtenFrom = from + shift;
            if (!WriteAll(file, buffer.bytes, count)) return StatusWriteFailed;
            progress->pieceStart = -1;
            progress->movedFrom = from;
            readAt = from;
        }
    }

    if (!SeekTo(file, plan.FillStart)) return StatusSeekFailed;
    std::memset(buffer.bytes, 0, buffer.size);
    progress->writtenFrom = std::min(progress->writtenFrom, plan.FillStart);
    for (int64_t at = plan.FillStart; at < plan.FillEnd;) {
        const int64_t count = std::min<int64_t>(buffer.size, plan.FillEnd - at);
        if (!WriteAll(file, buffer.bytes, count)) return StatusWriteFailed;
        at += count;
    }
    return StatusSuccess;
}

// Puts the new directory into the block and writes it at the start of the
// file, then goes to where the new page belongs.
int32_t WriteDirectory(int32_t file, uint8_t* block, const InsertPlan& plan, MoveProgress* progress) {
    PutNewDirectory(plan, block);
    progress->blockUpdated = true;

    // Both seeks are checked: a directory written anywhere but at 0, or a page
    // written anywhere but where the directory says, would lose pages.
    if (!SeekTo(file, 0)) return StatusSeekFailed;
    progress->directoryWritten = true;
    if (!WriteAll(file, block, plan.DirectoryBytes)) return StatusWriteFailed;
    if (HostSeekFile(file, 0, HostSeekEnd) != plan.NewPage) return StatusSeekFailed;
    return StatusSuccess;
}

// Copies the old bytes from `from` to the old end back down from their copy
// `shift` higher, front to back.
bool MoveBack(int32_t file, const InsertPlan& plan, const MoveBuffer& buffer, int64_t from) {
    for (int64_t at = from; at < plan.Length;) {
        const int64_t count = std::min<int64_t>(buffer.size, plan.Length - at);
        if (!SeekTo(file, at + plan.Shift) || !ReadAll(file, buffer.bytes, count) ||
            !SeekTo(file, at) || !WriteAll(file, buffer.bytes, count)) {
            return false;
        }
        at += count;
    }
    return true;
}

bool EndsWithPalettePage(int32_t file, int64_t pageStart) {
    PcxHeader header;
    return ReadPcxHeader(file, static_cast<uint32_t>(pageStart), &header) == 1 && HasTrailingPalette(PixelProduct(header));
}

// The file cannot be made shorter again. What it grew by is cleared, so that
// a slot that pointed past the old end and now falls inside the file still
// names no page. The last page now runs on to the new end, or to the lowest
// such slot; readers find a 256-colour palette from the end of the page, so
// the old palette is repeated there.
void ClearGrowth(int32_t file, const uint8_t* block, const InsertPlan& plan, const MoveBuffer& buffer) {
    const int64_t fileEnd = HostSeekFile(file, 0, HostSeekEnd);
    if (fileEnd <= plan.Length) return;
    std::memset(buffer.bytes, 0, buffer.size);
    if (!SeekTo(file, plan.Length)) return;
    for (int64_t at = plan.Length; at < fileEnd;) {
        const int64_t count = std::min<int64_t>(buffer.size, fileEnd - at);
        if (!WriteAll(file, buffer.bytes, count)) return;
        at += count;
    }
    // Only a 256-colour page that had room for its palette after its header,
    // and has its marker there, had one to lose.
    if (plan.LastPage < 0) return;
    const PageLocation oldLast{0, static_cast<uint32_t>(plan.LastPage), static_cast<uint32_t>(plan.Length)};
    if (TrailingPaletteOffset(oldLast) < 0 || !EndsWithPalettePage(file, plan.LastPage)) return;
    SortedPageOffsets sorted;
    SortPageOffsets(block, &sorted);
    const int64_t end = PageEnd(sorted, static_cast<uint32_t>(plan.LastPage), static_cast<uint32_t>(fileEnd));
    if (end <= plan.Length) return;
    // The copy may overlap the old palette, which nothing looks at any more.
    // Without its marker the page had no palette, and its coded bytes may run
    // to the old end: a copy would overwrite them, so they stay.
    const int64_t tail = TrailingPaletteSize;
    if (SeekTo(file, plan.Length - tail) && ReadAll(file, buffer.bytes, tail) &&
        buffer.bytes[0] == TrailingPaletteMarker && SeekTo(file, end - tail)) {
        WriteAll(file, buffer.bytes, tail);
    }
}

// Undoes a failed insertion as far as the kernel lets it: moved data goes
// back, the old directory is written again. Stops at a further failure.
void UndoInsertion(int32_t file, uint8_t* block, const InsertPlan& plan, const MoveBuffer* buffer,
                   const MoveProgress& progress) {
    if (plan.MovesData) {
        const MoveBuffer& b = *buffer;
        // A piece whose write failed may have overwritten old bytes below the
        // part already moved; the buffer still holds them.
        if (progress.pieceStart >= 0 && progress.writtenFrom < progress.movedFrom) {
            const int64_t count = progress.movedFrom - progress.writtenFrom;
            if (!SeekTo(file, progress.writtenFrom) ||
                !WriteAll(file, b.bytes + (progress.writtenFrom - progress.pieceStart), count)) {
                return;
            }
        }
        if (!MoveBack(file, plan, b, std::max(progress.writtenFrom, progress.movedFrom))) return;
    }
    if (progress.blockUpdated) PutOldDirectory(plan, block);
    if (progress.directoryWritten) {
        const int64_t oldHead = std::min({plan.DirectoryBytes, plan.Lowest, plan.Length});
        if (oldHead > 0 && (!SeekTo(file, 0) || !WriteAll(file, block, oldHead))) return;
    }
    // The block holds the old directory again.
    if (plan.MovesData) ClearGrowth(file, block, plan, *buffer);
}

int32_t InsertWithBlock(int32_t file, uint8_t* block) {
    HostSeekFile(file, 0, HostSeekStart);
    std::memset(block, 0, DcxDirectorySize);
    const int32_t got = HostReadFile(file, block, DcxDirectorySize);
    const int64_t length = HostSeekFile(file, 0, HostSeekEnd);

    InsertPlan plan;
    int32_t status = PlanInsertion(block, got, length, &plan);
    if (status != StatusSuccess) return status;
    // A plain file's bytes are page data, not slots.
    if (plan.Plain) std::memset(block, 0, DcxDirectorySize);

    MoveBuffer buffer{};
    if (plan.MakesRoom && !AllocateMoveBuffer(&buffer)) return StatusNoMemory;
    MoveProgress progress{plan.Length, INT64_MAX, -1, false, false};
    if (plan.MakesRoom) status = MakeRoom(file, plan, buffer, &progress);
    if (status == StatusSuccess) status = WriteDirectory(file, block, plan, &progress);
    if (status != StatusSuccess) UndoInsertion(file, block, plan, &buffer, progress);
    if (buffer.bytes != nullptr) HostFree(buffer.bytes);
    return status;
}

} // namespace

int32_t InsertDcxPage(const SaveRequest* request, int32_t* file) {
    *file = -1;
    // Assume the file exists unless told otherwise: creating truncates.
    int32_t exists = 1;
    if (request->FileExists(request->FileName, &exists) != 1) return StatusWriteOpenFailed;
    const int32_t flags = exists == 0 ? int32_t{HostOpenForNewFile} : int32_t{HostOpenForUpdate};
    const int32_t handle = HostOpenFile(request->FileName, flags, HostModeWrite);
    if (handle < 0) return StatusWriteOpenFailed;
    *file = handle;

    auto* block = static_cast<uint8_t*>(HostAlloc(DcxDirectorySize));
    if (block == nullptr) return StatusNoMemory;
    const int32_t status = InsertWithBlock(handle, block);
    HostFree(block);
    return status;
}
