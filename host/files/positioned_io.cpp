/*
 * Reads and writes at a given offset, carrying on after short transfers and interrupted calls,
 * without moving the descriptor's own position.
 */
#include "host/files/positioned_io.h"

#include <unistd.h>

#include <cerrno>

ssize_t ReadAt(int fd, uint8_t* bytes, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, bytes + done, count - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // End of file is no error: the caller sees a result smaller than `count`.
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

bool WriteAt(int fd, const uint8_t* bytes, size_t count, off_t at) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            // A zero return sets no errno, but callers such as WriteJournal report it after false.
            errno = ENOSPC;
            return false;
        }
        done += size_t(n);
    }
    return true;
}
