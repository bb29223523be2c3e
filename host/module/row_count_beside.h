// A page's rows counted on a thread of their own while the page loads, so
// that the count, which a cut-short page needs, costs the load no time: the
// count runs several times faster than the decode, so the load almost never
// waits for it.
//
// Why it is safe: the thread only reads the file with pread on the
// container's descriptor (see CodedRowReader), which the container keeps
// open and locked longer than this object lives, and writes nothing but the
// members below marked as shared, each under `lock_` (proven_ is also read
// without it, as an atomic); the reader, made on the asking thread before the
// count starts, is the counting thread's alone from then on. It calls
// neither the kernel nor the module, and allocates nothing but an error's
// message. One thread asks (Whole, Result). The destructor stops the count
// at its next piece and joins the thread, so no path, an exception's
// included, leaves it running. On Ctrl-C the interrupt's thread parks the
// threads that write, undoes their work and ends the process: this thread,
// which writes nothing, needs nothing of it.
#ifndef PCX_HOST_MODULE_ROW_COUNT_BESIDE_H
#define PCX_HOST_MODULE_ROW_COUNT_BESIDE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "format/coded_rows.h"
#include "host/module/coded_row_reader.h"
#include "host/module/container.h"

class RowCountBeside {
public:
    // Starts counting the rows of the page whose header is `header` and
    // whose coded bytes `data` places, in the file open as `fd` (which must
    // stay open while this lives) and named `name`. Where no thread can be
    // started, the count is made at once.
    RowCountBeside(int fd, const std::filesystem::path& name, const PcxHeader& header, KernelLevel level,
                   const PageData& data);
    ~RowCountBeside();
    RowCountBeside(const RowCountBeside&) = delete;
    RowCountBeside& operator=(const RowCountBeside&) = delete;

    // Whether `row` (from 0) is whole, once the count has proven it or
    // ended: waits until then.
    bool Whole(int32_t row);

    // Waits for the end of the count: the page's data with its rows
    // counted. Rethrows the ToolError of a failed read.
    PageData Result();

private:
    void Count();

    const std::filesystem::path name_;
    CodedRowReader reader_; // the kernel level and the piece are found on the asking thread
    std::atomic<bool> stop_{false};

    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<int32_t> proven_{0}; // shared: rows proven whole
    bool ended_ = false;             // shared
    PageData data_;                  // shared: complete once ended_
    std::exception_ptr error_;       // shared

    std::thread thread_; // last: started once everything above is in place
};

#endif
