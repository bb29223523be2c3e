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

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

// Writes all of `bytes`, going on past interruptions and short writes; the
// errno of the failure, or 0.
int WriteAll(int fd, std::span<const uint8_t> bytes);

class WriteBehind {
public:
    explicit WriteBehind(int fd);
    // Waits for the bytes in hand, then ends the thread.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Waits until the bytes handed before are written, then hands over
    // `bytes`, which must stay as they are until the next Hand or Wait
    // returns. After a failure nothing more is written, and this and every
    // later call returns its errno.
    int Hand(std::span<const uint8_t> bytes);
    // Waits until the bytes handed are written; the errno of a failure, or 0.
    int Wait();

private:
    void Run();
    int WaitLocked(std::unique_lock<std::mutex>& hold);

    const int fd_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::span<const uint8_t> handed_; // guarded by lock_, as are the two below
    bool stopping_ = false;
    int error_ = 0;
    std::thread thread_;
};

#endif
