#include "host/files/write_behind.h"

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

WriteBehind::WriteBehind(int fd) : fd_(fd), thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

int WriteBehind::WaitLocked(std::unique_lock<std::mutex>& hold) {
    changed_.wait(hold, [&] { return handed_.empty(); });
    return error_;
}

int WriteBehind::Wait() {
    std::unique_lock hold(lock_);
    return WaitLocked(hold);
}

int WriteBehind::Hand(std::span<const uint8_t> bytes) {
    std::unique_lock hold(lock_);
    if (const int error = WaitLocked(hold); error != 0) return error;
    handed_ = bytes;
    hold.unlock();
    changed_.notify_one();
    return 0;
}

void WriteBehind::Run() {
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return !handed_.empty() || stopping_; });
        if (handed_.empty()) return;
        const std::span<const uint8_t> bytes = handed_;
        hold.unlock();
        const int error = WriteAll(fd_, bytes);
        hold.lock();
        error_ = error;
        handed_ = {};
        changed_.notify_one();
    }
}
