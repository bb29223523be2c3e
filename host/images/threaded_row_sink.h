// A RowSink that hands its rows to another sink on a thread of its own, so
// that what the rows cost there (expanding palettes, compressing, writing)
// overlaps the decoding of the rows after them. Rows are copied into a ring
// of a few slots; the two threads meet only when the ring is empty or full.
#ifndef PCX_HOST_IMAGES_THREADED_ROW_SINK_H
#define PCX_HOST_IMAGES_THREADED_ROW_SINK_H

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "host/images/page_image.h"

class ThreadedRowSink final : public RowSink {
public:
    // Rows of `rowBytes` each go to `inner`, which sees Begin, the rows and
    // Finish in order, all on the thread that Begin starts.
    ThreadedRowSink(RowSink& inner, size_t rowBytes);
    // Without Finish, the rows not yet taken are dropped and `inner` is not
    // finished.
    ~ThreadedRowSink() override;
    ThreadedRowSink(const ThreadedRowSink&) = delete;
    ThreadedRowSink& operator=(const ThreadedRowSink&) = delete;

    void Begin(const PageImage& page) override;
    // Throws what `inner` threw on an earlier row, once it has.
    void Row(std::span<const uint8_t> row) override;
    // Waits for `inner` to take every row and finish; throws what it threw.
    void Finish() override;
    // For a load that failed: waits for `inner` to take the rows given so
    // far, without finishing, and throws what it threw on them, which came
    // first.
    void Settle();
    std::filesystem::path ChosenName() const override { return inner_.ChosenName(); }

    // Whether a page of `pixels` at `depth` is worth a thread. A small one
    // is written before the thread would have started; a 1-bit page decodes
    // in a small part of the time its rows take to write, so there is
    // little to overlap and the hand-over costs more than it gains.
    static bool Pays(uint64_t pixels, int32_t depth);

private:
    void Work();
    uint8_t* Slot(uint64_t row) const { return ring_.get() + (row % slots_) * rowBytes_; }
    void Stop(uint64_t flag);
    [[noreturn]] void RethrowFailure();

    // Flags in the high bits of the counters, so that one wait sees them.
    static constexpr uint64_t Closed = uint64_t{1} << 62;  // in given_: no rows follow
    static constexpr uint64_t Dropped = uint64_t{1} << 61; // in given_: stop without finishing
    static constexpr uint64_t Drained = uint64_t{1} << 60; // in given_: stop without finishing once every row is taken
    static constexpr uint64_t Ends = Closed | Dropped | Drained;
    static constexpr uint64_t Failed = uint64_t{1} << 62;  // in taken_: inner threw
    static constexpr uint64_t Count = Drained - 1;

    RowSink& inner_;
    size_t rowBytes_;
    size_t slots_;
    std::unique_ptr<uint8_t[]> ring_;
    PageImage page_;
    // A thread that finds the ring empty (or full) sleeps until half of it
    // is filled (or free), so that they wake each other once a batch of
    // rows, not once a row.
    size_t batch_;
    // Each side's counter on a cache line of its own, read by the other
    // side only when what it saw last is used up: a row then costs no
    // traffic between the cores beyond its bytes.
    alignas(64) std::atomic<uint64_t> given_{0}; // rows put in the ring, with Closed or Dropped
    uint64_t takenSeen_ = 0;                     // the caller's last look at taken_
    alignas(64) std::atomic<uint64_t> taken_{0}; // rows inner has had, with Failed
    uint64_t givenSeen_ = 0;                     // the worker's last look at given_
    alignas(64) std::atomic<bool> workerSleeps_{false};
    std::atomic<bool> rowsSleep_{false};
    std::exception_ptr failure_;     // written before Failed is set
    bool direct_ = false;            // no thread could be started: rows go straight to inner_
    std::thread worker_;
};

#endif
