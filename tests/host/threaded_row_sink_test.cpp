/*
 * Runs a sink that passes rows through a ring to another sink, with a Recorder as the receiver.
 * The tests cover order, failures and the three ways a load can end: Finish completes the inner
 * sink, Settle hands on the waiting rows without completing it, and plain destruction promises
 * neither.
 */
#include "host/images/threaded_row_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keeps what it is given; throws on row `failAt` when that is set.
struct Recorder final : RowSink {
    std::vector<std::vector<uint8_t>> Rows;
    int Begun = 0, Finished = 0;
    int FailAt = -1;
    void Begin(const PageImage&) override { ++Begun; }
    void Row(std::span<const uint8_t> row) override {
        // Checked before the row is stored, so FailAt = 10 leaves exactly ten rows. The default of
        // -1 matches no size.
        if (static_cast<int>(Rows.size()) == FailAt) throw std::runtime_error("disk full");
        Rows.emplace_back(row.begin(), row.end());
    }
    void Finish() override { ++Finished; }
};

std::vector<uint8_t> RowOf(size_t bytes, int n) {
    std::vector<uint8_t> row(bytes);
    // Neighbouring rows differ by 31 in each byte, modulo 256, so a swap of two shows even at one
    // byte per row; the pattern repeats only after 256 rows.
    for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(n * 31 + i);
    return row;
}

TEST(ThreadedRowSink, EveryRowReachesTheSinkInOrder) {
    // Narrow rows fill many slots, wide ones few: the ring wraps round both ways.
    for (const size_t bytes : {size_t{1}, size_t{216}, size_t{12000}, size_t{200000}}) {
        SCOPED_TRACE(bytes);
        Recorder inner;
        constexpr int Rows = 1000;
        {
            // The block destroys the sink before the recorded rows are examined.
            ThreadedRowSink sink(inner, bytes);
            sink.Begin(PageImage{});
            for (int n = 0; n < Rows; ++n) sink.Row(RowOf(bytes, n));
            sink.Finish();
        }
        ASSERT_EQ(inner.Rows.size(), size_t{Rows});
        for (int n = 0; n < Rows; ++n) ASSERT_EQ(inner.Rows[size_t(n)], RowOf(bytes, n)) << n;
        EXPECT_EQ(inner.Begun, 1);
        EXPECT_EQ(inner.Finished, 1);
    }
}

TEST(ThreadedRowSink, TheSinksFailureReachesTheCaller) {
    Recorder inner;
    inner.FailAt = 10;
    ThreadedRowSink sink(inner, 64);
    sink.Begin(PageImage{});
    // Rows go on being taken until the failure is seen; at the latest Finish throws it.
    EXPECT_THROW(
        {
            for (int n = 0; n < 100000; ++n) sink.Row(RowOf(64, n));
            sink.Finish();
        },
        std::runtime_error);
    // Rows 0 to 9 were kept and row 10 threw; nothing given later may reach the sink, not even
    // Finish.
    EXPECT_EQ(inner.Rows.size(), size_t{10});
    EXPECT_EQ(inner.Finished, 0);
}

TEST(ThreadedRowSink, SettlingHandsOnTheRowsGivenAndTheirFailure) {
    Recorder inner;
    {
        ThreadedRowSink sink(inner, 64);
        sink.Begin(PageImage{});
        for (int n = 0; n < 50; ++n) sink.Row(RowOf(64, n));
        sink.Settle();
    }
    EXPECT_EQ(inner.Rows.size(), size_t{50});
    EXPECT_EQ(inner.Finished, 0);

    Recorder failing;
    failing.FailAt = 20;
    ThreadedRowSink sink(failing, 64);
    sink.Begin(PageImage{});
    for (int n = 0; n < 30; ++n) sink.Row(RowOf(64, n)); // the ring holds them all: no failure seen yet
    // Row 20 fails among the 30 waiting, and Settle is where the caller learns of it.
    EXPECT_THROW(sink.Settle(), std::runtime_error);
    EXPECT_EQ(failing.Finished, 0);
}

TEST(ThreadedRowSink, ALoadGivenUpLeavesTheSinkUnfinished) {
    Recorder inner;
    {
        ThreadedRowSink sink(inner, 64);
        sink.Begin(PageImage{});
        for (int n = 0; n < 50; ++n) sink.Row(RowOf(64, n));
    }
    // With neither Settle nor Finish, how many rows got through depends on timing, so only the
    // upper bound is tested.
    EXPECT_LE(inner.Rows.size(), size_t{50});
    EXPECT_EQ(inner.Finished, 0);
}

} // namespace
