/*
 * Runs one writer thread fed through a two-slot queue, with one lock and one condition variable
 * for both directions. Hand fills a slot, Run writes slot 0 and then frees it, Wait holds until
 * both are free, and the destructor lets Run drain the queue before joining.
 */
#include "host/files/write_behind.h"

#include "host/files/write_all.h"

WriteBehind::WriteBehind(int fd) : fd_(fd), thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
}

int WriteBehind::Wait() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return queued_ == 0; });
    return error_;
}

int WriteBehind::Hand(std::span<const uint8_t> bytes) {
    std::unique_lock hold(lock_);
    if (error_ != 0) return error_;
    if (!bytes.empty()) queue_[queued_++] = bytes;
    hold.unlock();
    changed_.notify_one();
    hold.lock();
    changed_.wait(hold, [&] { return queued_ < queue_.size(); });
    return error_;
}

void WriteBehind::Run() {
    std::unique_lock hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) return;
        const std::span<const uint8_t> bytes = queue_[0];
        // Unlocked during the write so that Hand can fill slot 1; slot 0 still counts in queued_
        // until the write ends.
        hold.unlock();
        const int error = WriteAll(fd_, bytes);
        hold.lock();
        queue_[0] = queue_[1];
        // After a failure what is queued is dropped.
        queued_ = error != 0 ? 0 : queued_ - 1;
        if (error != 0) error_ = error;
        hold.unlock();
        changed_.notify_one();
        hold.lock();
    }
}
