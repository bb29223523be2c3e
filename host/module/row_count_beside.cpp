/*
 * Counts a page's whole rows on a second thread while the loading thread asks about them. After
 * each piece the counting loop publishes its progress in proven_ and wakes the waiter; the final
 * data, or the exception that ended the count, is stored before ended_ is set. Whole waits for one
 * row to be settled, Result for the end.
 */
#include "host/module/row_count_beside.h"

#include <system_error>

#include "format/cpu_level.h"

RowCountBeside::RowCountBeside(int fd, const std::filesystem::path& name, const PcxHeader& header,
                               KernelLevel level, const PageData& data)
    : name_(name), reader_(fd, name_, StartRowCount(header, level), data.Range), data_(data) {
    try {
        thread_ = std::thread(&RowCountBeside::Count, this);
    } catch (const std::system_error&) {
        // The count runs to its end here, so ended_ is set before the constructor returns and
        // later calls never wait.
        Count();
    }
}

RowCountBeside::~RowCountBeside() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void RowCountBeside::Count() {
    try {
        while (!stop_.load(std::memory_order_relaxed) && reader_.Step()) {
            {
                // Without the lock, a wake-up could fall between the waiter's test and its sleep,
                // and be lost.
                std::lock_guard hold(lock_);
                proven_.store(reader_.WholeRowsSoFar(), std::memory_order_release);
            }
            changed_.notify_one();
        }
        std::lock_guard hold(lock_);
        reader_.Fill(data_);
        proven_.store(data_.WholeRows, std::memory_order_release);
        ended_ = true;
    } catch (...) {
        std::lock_guard hold(lock_);
        error_ = std::current_exception();
        ended_ = true;
    }
    changed_.notify_one();
}

bool RowCountBeside::Whole(int32_t row) {
    // Proven rows stay proven: no lock once the count is past the row.
    if (row < proven_.load(std::memory_order_acquire)) return true;
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return row < proven_.load(std::memory_order_relaxed) || ended_; });
    // False also after a failed read; the error itself comes only from Result.
    return row < proven_.load(std::memory_order_relaxed);
}

PageData RowCountBeside::Result() {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return ended_; });
    if (error_) std::rethrow_exception(error_);
    return data_;
}
