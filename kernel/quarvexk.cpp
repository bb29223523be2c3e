// Stand-in for the host imaging kernel: files through the platform's
// descriptors (kernel/system_file.h), memory from the C heap.
//
// Writes that add to the end of a file are gathered per handle and handed to
// the system in large pieces, since a saver writes every plane line with a
// call of its own. Gathered bytes go out before any read, seek or close of
// the handle, before any write elsewhere in the file, and when the buffer is
// full, so that reads and reported positions are exactly as if every write
// had gone straight to the file. Only writes at or past the end are held
// back: they replace nothing, so a failure that shows only later can lose
// the new bytes but never what the file held before (a DCX insertion that
// moves pages relies on every write inside the file being done once it
// returns). A later failure is reported by the call that meets it: the
// write that needed room (its own bytes are then not written either), the
// read or the seek. Since those then tell of an earlier write, and a close
// has no result at all, every loss is also kept for the host to ask with
// HostTakeWriteFailure.
#include "kernel/quarvexk.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/system_file.h"

namespace {

// Bitmaps larger than this are refused rather than attempted.
constexpr uint64_t MaxBitmapBytes = uint64_t{1} << 31;

// Bytes gathered per handle before they go to the system.
constexpr uint32_t GatherBytes = 256 * 1024;

// Handles above this are written straight through.
constexpr int32_t GatheredHandles = 4096;

// What the kernel keeps of a handle opened for writing. `position` and `end`
// follow the system's file position and the file's size as long as `placed`
// is set; gathered bytes belong at `position` and after.
struct WriteHandle {
    uint8_t* gathered; // GatherBytes, from the first gathered write
    uint32_t used;
    bool placed;
    int64_t position;
    int64_t end;
};

// Each handle is used by one thread at a time, and a number comes back from
// the system only after the handle's close has taken its entry away, so the
// entries need no lock.
std::atomic<WriteHandle*> writeHandles[GatheredHandles];

thread_local bool lostWrites = false;

WriteHandle* Writing(int32_t file) {
    if (file < 0 || file >= GatheredHandles) return nullptr;
    return writeHandles[file].load(std::memory_order_relaxed);
}

// All of `count` bytes, or as many as could be written before a failure;
// -1 when none could.
int32_t WriteAll(int32_t file, const uint8_t* bytes, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const int32_t n = system_file::Write(file, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t ReadAll(int32_t file, void* buffer, uint32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const int32_t n = system_file::Read(file, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

void DropWriteHandle(WriteHandle* handle) {
    if (handle == nullptr) return;
    std::free(handle->gathered);
    std::free(handle);
}

// Learns where the handle stands, if the system can say.
void Place(int32_t file, WriteHandle* handle) {
    handle->position = system_file::Seek(file, 0, SEEK_CUR);
    handle->end = system_file::Size(file);
    handle->placed = handle->position >= 0 && handle->end >= 0;
}

// Moves the position by a transfer of `done` bytes that was asked for
// `count`; anything short leaves it to be learned again.
void Advance(WriteHandle* handle, int32_t done, uint32_t count, bool wrote) {
    if (done < 0 || static_cast<uint32_t>(done) != count) {
        handle->placed = false;
        if (done <= 0) return;
    }
    handle->position += done;
    if (wrote && handle->position > handle->end) handle->end = handle->position;
}

// Hands the gathered bytes to the system. On failure they are dropped (the
// call that meets it reports it) and the position is learned again.
bool Flush(int32_t file, WriteHandle* handle) {
    if (handle->used == 0) return true;
    const uint32_t count = handle->used;
    handle->used = 0;
    const int32_t done = WriteAll(file, handle->gathered, count);
    Advance(handle, done, count, true);
    const bool stored = done >= 0 && static_cast<uint32_t>(done) == count;
    if (!stored) lostWrites = true;
    return stored;
}

// Gathers the write when it adds to the end of the file and fits the
// buffer; returns false when it must go straight to the file.
bool Gather(WriteHandle* handle, const void* buffer, uint32_t count) {
    if (!handle->placed || count >= GatherBytes) return false;
    if (handle->position + handle->used < handle->end) return false;
    if (handle->gathered == nullptr) {
        handle->gathered = static_cast<uint8_t*>(std::malloc(GatherBytes));
        if (handle->gathered == nullptr) return false;
    }
    std::memcpy(handle->gathered + handle->used, buffer, count);
    handle->used += count;
    return true;
}

struct PaletteObject {
    int32_t Count;
    PaletteEntry Entries[256];
};

void StoreBits(BitmapDesc* bitmap, uint8_t* bits) {
    std::memcpy(bitmap->Reserved00, &bits, sizeof bits);
}

} // namespace

extern "C" {

int32_t FLTAPI HostOpenFile(const char* name, int32_t flags, int32_t mode) {
    if (name == nullptr) return -1;
    const int fd = system_file::Open(name, flags, mode);
    if (fd < 0) return -1;
    if ((flags & HostOpenReadWrite) && fd < GatheredHandles) {
        // Without an entry (no memory) the handle is written straight
        // through. An entry left by a number closed behind the kernel's back
        // holds nothing of this file's. C allocation keeps the kernel free of
        // the C++ runtime.
        auto* handle = static_cast<WriteHandle*>(std::calloc(1, sizeof(WriteHandle)));
        DropWriteHandle(writeHandles[fd].exchange(handle, std::memory_order_relaxed));
    }
    return fd;
}

int32_t FLTAPI HostReadFile(int32_t file, void* buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    WriteHandle* handle = Writing(file);
    if (handle != nullptr) {
        if (!Flush(file, handle)) return -1;
        const int32_t done = ReadAll(file, buffer, count);
        // A read may stop short at the end of the file; that is no reason
        // to lose track of the position.
        if (done >= 0) {
            handle->position += done;
        } else {
            handle->placed = false;
        }
        return done;
    }
    return ReadAll(file, buffer, count);
}

int32_t FLTAPI HostWriteFile(int32_t file, const void* buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    WriteHandle* handle = Writing(file);
    if (handle == nullptr) return WriteAll(file, bytes, count);
    if (!handle->placed) Place(file, handle);
    if (handle->used + uint64_t{count} > GatherBytes && !Flush(file, handle)) return -1;
    if (Gather(handle, bytes, count)) return static_cast<int32_t>(count);
    if (!Flush(file, handle)) return -1;
    const int32_t done = WriteAll(file, bytes, count);
    Advance(handle, done, count, true);
    return done;
}

int32_t FLTAPI HostSeekFile(int32_t file, int32_t offset, int32_t origin) {
    int whence;
    switch (origin) {
    case HostSeekStart: whence = SEEK_SET; break;
    case HostSeekCurrent: whence = SEEK_CUR; break;
    case HostSeekEnd: whence = SEEK_END; break;
    default: return -1;
    }
    WriteHandle* handle = Writing(file);
    if (handle != nullptr && !Flush(file, handle)) return -1;
    const int64_t at = system_file::Seek(file, offset, whence);
    if (handle != nullptr) {
        handle->placed = handle->placed && at >= 0;
        handle->position = at;
    }
    // Positions beyond the signed 32-bit range cannot be reported.
    if (at < 0 || at > INT32_MAX) return -1;
    return static_cast<int32_t>(at);
}

void FLTAPI HostCloseFile(int32_t file) {
    WriteHandle* handle = nullptr;
    if (file >= 0 && file < GatheredHandles) handle = writeHandles[file].exchange(nullptr, std::memory_order_relaxed);
    bool stored = true;
    if (handle != nullptr) stored = Flush(file, handle);
    DropWriteHandle(handle);
    // The system may report only now that written bytes could not be stored.
    if (system_file::Close(file) != 0 && handle != nullptr && errno != EINTR) stored = false;
    if (!stored) lostWrites = true;
}

int32_t FLTAPI HostTakeWriteFailure(void) {
    const bool lost = lostWrites;
    lostWrites = false;
    return lost ? 1 : 0;
}

void* FLTAPI HostAlloc(uint32_t size) { return std::malloc(size == 0 ? 1 : size); }

void FLTAPI HostFree(void* block) { std::free(block); }

int32_t FLTAPI HostAllocBitmap(BitmapDesc* bitmap, int32_t width, int32_t height,
                               int32_t bitsPerPixel) {
    bitmap->Width = width;
    bitmap->BitsPerPixel = bitsPerPixel;
    bitmap->Height = 0;
    bitmap->BytesPerLine = 0;
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return 0;
    const uint64_t bytesPerLine = (uint64_t(width) * uint64_t(bitsPerPixel) + 31) / 32 * 4;
    const uint64_t total = bytesPerLine * uint64_t(height);
    if (bytesPerLine > INT32_MAX || total > MaxBitmapBytes) return 0;
    auto* bits = static_cast<uint8_t*>(std::calloc(total, 1));
    if (bits == nullptr) return 0;
    StoreBits(bitmap, bits);
    bitmap->Height = height;
    bitmap->BytesPerLine = static_cast<int32_t>(bytesPerLine);
    return 1;
}

void FLTAPI HostFreeBitmap(BitmapDesc* bitmap) {
    std::free(HostBitmapBits(bitmap));
    StoreBits(bitmap, nullptr);
}

uint8_t* FLTAPI HostBitmapBits(const BitmapDesc* bitmap) {
    uint8_t* bits;
    std::memcpy(&bits, bitmap->Reserved00, sizeof bits);
    return bits;
}

uintptr_t FLTAPI HostCreatePalette(const PaletteEntry* entries, int32_t count) {
    if (count < 0 || count > 256) return 0;
    auto* palette = static_cast<PaletteObject*>(std::calloc(1, sizeof(PaletteObject)));
    if (palette == nullptr) return 0;
    palette->Count = count;
    std::memcpy(palette->Entries, entries, sizeof(PaletteEntry) * size_t(count));
    return reinterpret_cast<uintptr_t>(palette);
}

const PaletteEntry* FLTAPI HostPaletteEntries(uintptr_t palette, int32_t* count) {
    auto* object = reinterpret_cast<const PaletteObject*>(palette);
    if (object == nullptr) {
        *count = 0;
        return nullptr;
    }
    *count = object->Count;
    return object->Entries;
}

void FLTAPI HostFreePalette(uintptr_t palette) { std::free(reinterpret_cast<PaletteObject*>(palette)); }

} // extern "C"
