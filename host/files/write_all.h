// Writing every byte to a descriptor, past interruptions and short writes.
#ifndef PCX_HOST_FILES_WRITE_ALL_H
#define PCX_HOST_FILES_WRITE_ALL_H

#include <cstdint>
#include <span>

// The errno of the failure, or 0; a write that takes nothing is ENOSPC.
int WriteAll(int fd, std::span<const uint8_t> bytes);

#endif
