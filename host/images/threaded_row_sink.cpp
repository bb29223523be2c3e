#include "host/images/threaded_row_sink.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Enough rows that the threads seldom wait on each other, few enough that
// the ring stays a small part of the process.
constexpr size_t RingBytes = 128 * 1024;
constexpr size_t FewestSlots = 4;
constexpr size_t MostSlots = 256;

// Below this many pixels a page is converted in about the time a thread takes to start.
constexpr uint64_t PixelsWorthAThread = uint64_t{1} << 18;

} // namespace

bool ThreadedRowSink::Pays(uint64_t pixels, int32_t depth) { return depth > 1 && pixels >= PixelsWorthAThread; }

ThreadedRowSink::ThreadedRowSink(RowSink& inner, size_t rowBytes)
    : inner_(inner), rowBytes_(std::max<size_t>(rowBytes, 1)),
      slots_(std::clamp(RingBytes / rowBytes_, FewestSlots, MostSlots)),
      ring_(std::make_unique_for_overwrite<uint8_t[]>(slots_ * rowBytes_)), batch_(slots_ / 2) {}

ThreadedRowSink::~ThreadedRowSink() {
    if (worker_.joinable()) {
        Stop(Dropped);
        worker_.join();
    }
}

void ThreadedRowSink::Begin(const PageImage& page) {
    page_ = page;
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the rows go to the sink on this one.
        direct_ = true;
        inner_.Begin(page_);
    }
}

void ThreadedRowSink::Row(std::span<const uint8_t> row) {
    if (direct_) return inner_.Row(row);
    // Only this thread changes given_'s count.
    const uint64_t given = given_.load(std::memory_order_relaxed) & Count;
    while (given - takenSeen_ >= slots_) {
        uint64_t taken = taken_.load();
        if ((taken & Failed) == 0 && given - taken >= slots_) {
            rowsSleep_.store(true);
            taken = taken_.load();
            if ((taken & Failed) == 0 && given - taken > slots_ - batch_) taken_.wait(taken);
            // Each side clears its own flag: a waker that cleared it could
            // wipe out one set again meanwhile, and then neither would wake.
            rowsSleep_.store(false);
            taken = taken_.load();
        }
        if ((taken & Failed) != 0) RethrowFailure();
        takenSeen_ = taken;
    }
    std::memcpy(Slot(given), row.data(), std::min(row.size(), rowBytes_));
    given_.store(given + 1);
    if (workerSleeps_.load() && given + 1 - (taken_.load() & Count) >= batch_) given_.notify_one();
}

void ThreadedRowSink::Finish() {
    if (!worker_.joinable()) return inner_.Finish();
    Stop(Closed);
    worker_.join();
    if ((taken_.load() & Failed) != 0) RethrowFailure();
}

void ThreadedRowSink::Settle() {
    if (!worker_.joinable()) return;
    Stop(Drained);
    worker_.join();
    if ((taken_.load() & Failed) != 0) RethrowFailure();
}

void ThreadedRowSink::Stop(uint64_t flag) {
    given_.fetch_or(flag);
    given_.notify_one();
}

void ThreadedRowSink::RethrowFailure() { std::rethrow_exception(failure_); }

void ThreadedRowSink::Work() {
    try {
        inner_.Begin(page_);
        for (uint64_t taken = 0;;) {
            if ((givenSeen_ & Count) == taken) {
                uint64_t given = given_.load();
                while ((given & Count) == taken && (given & Ends) == 0) {
                    workerSleeps_.store(true);
                    given = given_.load();
                    if ((given & Ends) == 0 && (given & Count) - taken < batch_) given_.wait(given);
                    given = given_.load();
                }
                workerSleeps_.store(false);
                if ((given & Dropped) != 0) return;
                if ((given & Count) == taken) {
                    if ((given & Closed) != 0) break; // every row taken: finish
                    return;                           // settled: every row taken, and no finish
                }
                givenSeen_ = given;
            }
            inner_.Row({Slot(taken), rowBytes_});
            taken_.store(++taken);
            if (rowsSleep_.load() && (given_.load() & Count) - taken <= slots_ - batch_) taken_.notify_one();
        }
        inner_.Finish();
    } catch (...) {
        failure_ = std::current_exception();
        taken_.fetch_or(Failed);
        taken_.notify_one();
    }
}
