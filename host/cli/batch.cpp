/*
 * Runs a list of jobs on one or more threads and gathers how they ended. Each worker draws the
 * next index from a shared atomic counter, so no job runs twice, and catches a job's exception so
 * that the remaining jobs still run. The outcomes are sized before the workers start, and the
 * summary and exit code are read after they have joined.
 */
#include "host/cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>
#include <thread>

#include "host/cli/reporting.h"
#include "host/files/interrupt_cleanup.h"

// hardware_concurrency may return 0 when the count is unknown.
int DefaultJobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

ExitCode RunJobs(const std::vector<std::function<void()>>& jobs, int threads, const std::string& noun,
                 bool summarise, std::vector<JobOutcome>* outcomes) {
    const auto started = std::chrono::steady_clock::now();
    const bool progress = summarise && jobs.size() > 1 && ::isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<size_t> failed{0};
    std::atomic<int> worst{0};

    ExpectWork(jobs.size(), "converted", noun);
    // Sized once here, so that each worker can write its own job's element without a lock.
    if (outcomes) outcomes->assign(jobs.size(), {});
    const auto fail = [&](size_t job, ExitCode code, const std::string& message) {
        ReportError(message);
        if (outcomes) (*outcomes)[job].Error.emplace(code, message);
        NoteFailedWork();
        ++failed;
        // Raises `worst` to the highest code seen. A failed exchange reloads `seen`, so a thread
        // stops trying once another has stored an equal or higher code.
        int seen = worst.load();
        while (static_cast<int>(code) > seen && !worst.compare_exchange_weak(seen, static_cast<int>(code))) {
        }
    };
    const auto work = [&] {
        // After an interrupt no job starts: the ones under way are undone.
        for (size_t i = next++; i < jobs.size() && !Interrupted(); i = next++) {
            if (outcomes) (*outcomes)[i].Started = true;
            try {
                jobs[i]();
            } catch (const ToolError& error) {
                fail(i, error.Code(), error.what());
            } catch (const std::bad_alloc&) {
                fail(i, ExitCode::Internal, "out of memory");
            } catch (const std::exception& error) {
                fail(i, ExitCode::Internal, error.what());
            }
            const size_t done = ++finished;
            if (progress) ShowProgress(done, jobs.size());
        }
    };
    const size_t pool = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), jobs.size());
    if (pool <= 1) {
        work();
    } else {
        // The threads join when this vector goes out of scope, so the counters below are final.
        std::vector<std::jthread> workers;
        for (size_t t = 0; t < pool; ++t) workers.emplace_back(work);
    }
    if (summarise) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
        ReportSummary("converted " + std::to_string(jobs.size() - failed) + " of " + std::to_string(jobs.size()) + " " +
                      noun + " in " + elapsed + " s" + (failed > 0 ? ", " + std::to_string(failed.load()) + " failed" : ""));
    }
    return static_cast<ExitCode>(worst.load());
}
