// The platform's file calls that the stand-in kernel is built on. Each
// platform's file translates the host's open flags and permission modes
// (filter/kernel.h) for its own system; the rest pass the system's results
// through: -1 on failure with errno set, so callers can retry EINTR.
#ifndef QUARVEXK_SYSTEM_FILE_H
#define QUARVEXK_SYSTEM_FILE_H

#include <cstdint>

namespace system_file {

// A descriptor of 0 or more, or -1. Whatever the flags, the file is opened
// in binary mode, is not inherited by child processes, and every write lands
// where the last seek placed it.
int Open(const char* name, int32_t hostFlags, int32_t hostMode);

// One transfer of at most `count` bytes: bytes moved (0 at the end of the
// file on reading), or -1.
int32_t Read(int file, void* buffer, uint32_t count);
int32_t Write(int file, const void* buffer, uint32_t count);

// The new position from the start of the file, or -1. `whence` is SEEK_SET,
// SEEK_CUR or SEEK_END.
int64_t Seek(int file, int64_t offset, int whence);

// The file's size in bytes, or -1.
int64_t Size(int file);

// 0, or -1 when the system reports a failure, which may be of earlier writes.
int Close(int file);

} // namespace system_file

#endif
