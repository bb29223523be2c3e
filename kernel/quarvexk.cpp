// Stand-in for the host imaging kernel on POSIX systems: files through the
// platform's descriptors, memory from the C heap.
#include "kernel/quarvexk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Bitmaps larger than this are refused rather than attempted.
constexpr uint64_t MaxBitmapBytes = uint64_t{1} << 31;

int PosixOpenFlags(int32_t flags) {
    int posix = O_CLOEXEC;
    posix |= (flags & HostOpenReadWrite) ? O_RDWR : O_RDONLY;
    if (flags & HostOpenCreate) posix |= O_CREAT;
    if (flags & HostOpenTruncate) posix |= O_TRUNC;
    // HostOpenAppend is deliberately not O_APPEND: callers place every write
    // with a seek, the directory at offset 0 included. Binary mode is the
    // only mode POSIX has.
    return posix;
}

mode_t PosixMode(int32_t mode) {
    // Files are always readable on the host platform; write permission is
    // the only one its mode can withhold. The umask applies as usual.
    mode_t posix = S_IRUSR | S_IRGRP | S_IROTH;
    if (mode & HostModeWrite) posix |= S_IWUSR | S_IWGRP | S_IWOTH;
    return posix;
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
    int fd;
    do {
        fd = ::open(name, PosixOpenFlags(flags), PosixMode(mode));
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

int32_t FLTAPI HostReadFile(int32_t file, void* buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(file, out + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t FLTAPI HostWriteFile(int32_t file, const void* buffer, uint32_t count) {
    if (count > INT32_MAX) count = INT32_MAX;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(file, in + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<int32_t>(done) : -1;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int32_t>(done);
}

int32_t FLTAPI HostSeekFile(int32_t file, int32_t offset, int32_t origin) {
    int whence;
    switch (origin) {
    case HostSeekStart: whence = SEEK_SET; break;
    case HostSeekCurrent: whence = SEEK_CUR; break;
    case HostSeekEnd: whence = SEEK_END; break;
    default: return -1;
    }
    off_t at = ::lseek(file, offset, whence);
    // Positions beyond the signed 32-bit range cannot be reported.
    if (at < 0 || at > INT32_MAX) return -1;
    return static_cast<int32_t>(at);
}

void FLTAPI HostCloseFile(int32_t file) { ::close(file); }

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
