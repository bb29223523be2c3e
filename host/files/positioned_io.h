// Reads and writes at an offset that go on until done, past interruptions
// and short transfers. They allocate nothing, so that a rollback can use them
// while the other threads are stopped wherever they stood.
#ifndef PCX_HOST_FILES_POSITIONED_IO_H
#define PCX_HOST_FILES_POSITIONED_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Up to `count` bytes from `at`, fewer only at the end of the file; -1 with
// errno set on a failure.
ssize_t ReadAt(int fd, uint8_t* bytes, size_t count, off_t at);

// All of `count` bytes at `at`, or false with errno set.
bool WriteAt(int fd, const uint8_t* bytes, size_t count, off_t at);

#endif
