// Writing on a thread of its own: the caller hands over a full buffer and
// fills another while this one goes to the descriptor, so that the copying
// into the page cache or a pipe overlaps the work that makes the bytes.
//
// An interrupt does not stop this thread: the undo of an output removes its
// temporary file by name, and a write that lands after it reaches the
// unlinked file, which goes with the process; a stream gets a cut image
// either way.
#ifndef PCX_HOST_FILES_WRITE_BEHIND_H
#define PCX_HOST_FILES_WRITE_BEHIND_H

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

class WriteBehind {
public:
    explicit WriteBehind(int fd);
    // Writes what is in hand, then ends the thread.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues `bytes` behind those handed before, and returns once those are
    // written: the caller fills their buffer next while these go out, so the
    // thread always has the next buffer at hand when the caller is the
    // faster. `bytes` must stay as they are until the next Hand or Wait
    // returns. After a failure nothing more is written, and this and every
    // later call returns its errno.
    int Hand(std::span<const uint8_t> bytes);
    // Returns once everything handed is written: the errno of a failure, or 0.
    int Wait();

private:
    void Run();

    const int fd_;
    std::mutex lock_;
    std::condition_variable changed_; // only one of the two threads ever waits
    std::array<std::span<const uint8_t>, 2> queue_; // guarded by lock_, as are the three below
    size_t queued_ = 0;
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

#endif
