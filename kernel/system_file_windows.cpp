// The stand-in kernel's file calls on Windows, through the C runtime.
#include "kernel/system_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "filter/kernel.h"

// The host's open flags and permission modes are this runtime's own.
static_assert(HostOpenBinary == _O_BINARY && HostOpenReadWrite == _O_RDWR &&
              HostOpenAppend == _O_APPEND && HostOpenCreate == _O_CREAT &&
              HostOpenTruncate == _O_TRUNC);
static_assert(HostModeRead == _S_IREAD && HostModeWrite == _S_IWRITE);

namespace system_file {

int Open(const char* name, int32_t hostFlags, int32_t hostMode) {
    // The flags go to _open as they are, but for the append bit: the runtime
    // would put every write at the end, and callers place every write with
    // a seek, the directory at offset 0 included.
    const int flags = (hostFlags & ~HostOpenAppend) | _O_BINARY | _O_NOINHERIT;
    return ::_open(name, flags, hostMode & (_S_IREAD | _S_IWRITE));
}

int32_t Read(int file, void* buffer, uint32_t count) { return ::_read(file, buffer, count); }

int32_t Write(int file, const void* buffer, uint32_t count) { return ::_write(file, buffer, count); }

int64_t Seek(int file, int64_t offset, int whence) { return ::_lseeki64(file, offset, whence); }

int64_t Size(int file) { return ::_filelengthi64(file); }

int Close(int file) { return ::_close(file); }

} // namespace system_file
