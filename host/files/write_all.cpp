/*
 * Repeats write, dropping the accepted bytes from the front of the span, until it is empty or a
 * write fails.
 */
#include "host/files/write_all.h"

#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : ENOSPC;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
}
