#include "write/dcx_insert.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "filter/kernel.h"
#include "format/bytes.h"
#include "format/dcx_directory.h"
#include "format/pcx_header.h"

namespace {

constexpr int64_t FirstPageOffset = DcxDirectorySize; // where moved and created files start their pages
constexpr uint32_t MoveBufferLargest = 32768;
constexpr uint32_t MoveBufferStep = 1024;

// Everything about the insertion, decided before the file is touched.
struct InsertPlan {
    int64_t length;         // the file as found
    int32_t pages;          // pages it records
    int64_t lowest;         // lowest recorded page offset
    int64_t directoryBytes; // of the new directory: magic, old offsets, new offset, zero slot
    bool makesRoom;         // the new directory does not fit before the lowest page
    bool movesData;         // page data lies between the lowest page and the end
    int64_t shift;          // how far page data moves up
    int64_t fillStart;      // zeros from here ...
    int64_t fillEnd;        // ... up to here
    int64_t newPage;        // offset of the new page
    int64_t lastPage;       // start of the page that ends at the end of the file; -1 for none
    uint32_t slotAfterEnd;  // old value of the slot that becomes the new zero slot
};

// How far the move has come, so that a failure can be undone.
struct MoveProgress {
    int64_t movedFrom;      // old bytes from here to the old end have a copy `shift` higher
    int64_t writtenFrom;    // lowest offset written so far
    int64_t pieceStart;     // old offset of a piece that was read but maybe not written; -1 for none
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

// Counts the pages and decides every offset of the new directory, in 64 bits,
// refusing what cannot be written. `got` is what the directory read brought.
int32_t PlanInsertion(uint8_t* block, int32_t got, int64_t length, InsertPlan* plan) {
    // A file position that cannot be known cannot be rewritten safely.
    if (length < 0) return StatusSeekFailed;
    // A directory read short would drop the pages it did not bring. A failed
    // read means nothing was read, which is all an empty file holds.
    const int64_t brought = got < 0 ? 0 : got;
    if (brought != std::min<int64_t>(length, DcxDirectorySize)) return StatusReadFailed;

    InsertPlan p{};
    p.length = length;
    p.lastPage = -1;
    if (LoadLe32(block) == DcxMagic) {
        p.pages = DcxPageCount(block);
        p.lowest = p.pages == 0 ? 8 : UINT32_MAX;
        for (int32_t k = 0; k < p.pages; ++k) {
            const int64_t offset = LoadLe32(DcxSlot(block, k));
            p.lowest = std::min(p.lowest, offset);
            if (offset < length) p.lastPage = std::max(p.lastPage, offset);
        }
    } else {
        // The whole file, if it holds anything, becomes page 1 at offset 0.
        std::memset(block, 0, DcxDirectorySize);
        p.pages = length > 0 ? 1 : 0;
        p.lowest = 0;
        if (length > 0) p.lastPage = 0;
    }
    if (p.pages >= DcxMaxPages) return StatusWriteFailed;
    p.slotAfterEnd = LoadLe32(DcxSlot(block, p.pages + 1));

    p.directoryBytes = 4 * int64_t{p.pages} + 12;
    p.makesRoom = p.lowest < p.directoryBytes;
    if (!p.makesRoom) {
        // The directory write lengthens a file shorter than itself; the page
        // goes where the file then ends.
        p.newPage = std::max(length, p.directoryBytes);
    } else {
        p.shift = FirstPageOffset - p.lowest;
        p.movesData = p.lowest < length;
        p.fillStart = p.movesData ? p.lowest : length;
        p.fillEnd = FirstPageOffset;
        p.newPage = p.movesData ? length + p.shift : FirstPageOffset;
        // Every position the move seeks to must be reachable, and every
        // shifted offset must still fit its slot.
        if (p.newPage > INT32_MAX) return StatusSeekFailed;
        for (int32_t k = 0; k < p.pages; ++k) {
            if (LoadLe32(DcxSlot(block, k)) + p.shift > UINT32_MAX) return StatusSeekFailed;
        }
    }
    *plan = p;
    return StatusSuccess;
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
    const int64_t shift = plan.shift;
    if (plan.movesData) {
        // Lengthening first shows a full disk before any page data moves.
        const int64_t last = plan.length + shift - 1;
        if (!SeekTo(file, last)) return StatusSeekFailed;
        progress->writtenFrom = last;
        const uint8_t zero = 0;
        if (!WriteAll(file, &zero, 1)) return StatusWriteFailed;

        for (int64_t readAt = plan.length; readAt > plan.lowest;) {
            const int64_t count = std::min<int64_t>(buffer.size, readAt - plan.lowest);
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

    if (!SeekTo(file, plan.fillStart)) return StatusSeekFailed;
    std::memset(buffer.bytes, 0, buffer.size);
    progress->writtenFrom = std::min(progress->writtenFrom, plan.fillStart);
    for (int64_t at = plan.fillStart; at < plan.fillEnd;) {
        const int64_t count = std::min<int64_t>(buffer.size, plan.fillEnd - at);
        if (!WriteAll(file, buffer.bytes, count)) return StatusWriteFailed;
        at += count;
    }
    return StatusSuccess;
}

void ShiftSlots(uint8_t* block, int32_t pages, int64_t shift) {
    if (shift == 0) return;
    for (int32_t k = 0; k < pages; ++k) {
        StoreLe32(DcxSlot(block, k), static_cast<uint32_t>(LoadLe32(DcxSlot(block, k)) + shift));
    }
}

// Puts the new directory into the block and writes it at the start of the
// file, then goes to where the new page belongs.
int32_t WriteDirectory(int32_t file, uint8_t* block, const InsertPlan& plan, MoveProgress* progress) {
    StoreLe32(block, DcxMagic);
    ShiftSlots(block, plan.pages, plan.shift);
    StoreLe32(DcxSlot(block, plan.pages), static_cast<uint32_t>(plan.newPage));
    StoreLe32(DcxSlot(block, plan.pages + 1), 0);

    // Both seeks are checked: a directory written anywhere but at 0, or a page
    // written anywhere but where the directory says, would lose pages.
    if (!SeekTo(file, 0)) return StatusSeekFailed;
    progress->directoryWritten = true;
    if (!WriteAll(file, block, plan.directoryBytes)) return StatusWriteFailed;
    if (HostSeekFile(file, 0, HostSeekEnd) != plan.newPage) return StatusSeekFailed;
    return StatusSuccess;
}

void RestoreOldDirectory(uint8_t* block, const InsertPlan& plan) {
    ShiftSlots(block, plan.pages, -plan.shift);
    StoreLe32(DcxSlot(block, plan.pages), 0);
    StoreLe32(DcxSlot(block, plan.pages + 1), plan.slotAfterEnd);
}

// Copies the old bytes from `from` to the old end back down from their copy
// `shift` higher, front to back.
bool MoveBack(int32_t file, const InsertPlan& plan, const MoveBuffer& buffer, int64_t from) {
    for (int64_t at = from; at < plan.length;) {
        const int64_t count = std::min<int64_t>(buffer.size, plan.length - at);
        if (!SeekTo(file, at + plan.shift) || !ReadAll(file, buffer.bytes, count) ||
            !SeekTo(file, at) || !WriteAll(file, buffer.bytes, count)) {
            return false;
        }
        at += count;
    }
    return true;
}

bool EndsWithPalettePage(int32_t file, int64_t pageStart) {
    PcxHeader header;
    return ReadPcxHeader(file, static_cast<uint32_t>(pageStart), &header) == 1 &&
           PixelProduct(header) == 8;
}

// The file cannot be made shorter again, so the last page now ends at the new
// end. Readers find a 256-colour palette from the end of the page: repeat the
// old last bytes there.
void RepeatOldTail(int32_t file, const InsertPlan& plan, const MoveBuffer& buffer) {
    const int64_t end = HostSeekFile(file, 0, HostSeekEnd);
    if (plan.lastPage < 0 || end <= plan.length) return;
    const int64_t tail = std::min<int64_t>(TrailingPaletteSize, plan.length);
    // Where the copy would overlap the old bytes it is only harmless when they
    // were the old palette, no longer looked at.
    if (end - plan.length < tail && !EndsWithPalettePage(file, plan.lastPage)) return;
    if (SeekTo(file, plan.length - tail) && ReadAll(file, buffer.bytes, tail) && SeekTo(file, end - tail)) {
        WriteAll(file, buffer.bytes, tail);
    }
}

// Undoes a failed insertion as far as the kernel lets it: moved data goes
// back, the old directory is written again. Stops at a further failure.
void UndoInsertion(int32_t file, uint8_t* block, const InsertPlan& plan, const MoveBuffer* buffer,
                   const MoveProgress& progress) {
    if (plan.movesData) {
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
    if (progress.directoryWritten) {
        RestoreOldDirectory(block, plan);
        const int64_t oldHead = std::min({plan.directoryBytes, plan.lowest, plan.length});
        if (oldHead > 0 && (!SeekTo(file, 0) || !WriteAll(file, block, oldHead))) return;
    }
    if (plan.movesData) RepeatOldTail(file, plan, *buffer);
}

int32_t InsertWithBlock(int32_t file, uint8_t* block) {
    HostSeekFile(file, 0, HostSeekStart);
    std::memset(block, 0, DcxDirectorySize);
    const int32_t got = HostReadFile(file, block, DcxDirectorySize);
    const int64_t length = HostSeekFile(file, 0, HostSeekEnd);

    InsertPlan plan;
    int32_t status = PlanInsertion(block, got, length, &plan);
    if (status != StatusSuccess) return status;

    MoveBuffer buffer{};
    if (plan.makesRoom && !AllocateMoveBuffer(&buffer)) return StatusNoMemory;
    MoveProgress progress{plan.length, INT64_MAX, -1, false};
    if (plan.makesRoom) status = MakeRoom(file, plan, buffer, &progress);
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
