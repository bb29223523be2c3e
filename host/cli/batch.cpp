#include "host/cli/batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::mutex OutputLock;
bool ProgressShown = false; // guarded by OutputLock

void ClearProgress() {
    if (ProgressShown) std::fputs("\r\033[K", stderr);
    ProgressShown = false;
}

void DrawProgress(size_t done, size_t total) {
    constexpr size_t Width = 30;
    const size_t filled = total == 0 ? Width : done * Width / total;
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(), std::string(Width - filled, ' ').c_str(),
                 done, total);
    std::fflush(stderr);
    ProgressShown = true;
}

void Print(const char* kind, const std::string& message) {
    std::lock_guard lock(OutputLock);
    ClearProgress();
    std::fprintf(stderr, "pcx: %s%s\n", kind, message.c_str());
}

} // namespace

void ReportError(const std::string& message) { Print("", message); }
void ReportWarning(const std::string& message) { Print("warning: ", message); }

int DefaultJobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

ExitCode RunJobs(const std::vector<std::function<void()>>& jobs, int threads, const std::string& noun,
                 bool summarise) {
    const auto started = std::chrono::steady_clock::now();
    const bool progress = summarise && jobs.size() > 1 && ::isatty(STDERR_FILENO);
    std::atomic<size_t> next{0};
    std::atomic<size_t> finished{0};
    std::atomic<size_t> failed{0};
    std::atomic<int> worst{0};

    const auto fail = [&](ExitCode code, const std::string& message) {
        ReportError(message);
        ++failed;
        int seen = worst.load();
        while (static_cast<int>(code) > seen && !worst.compare_exchange_weak(seen, static_cast<int>(code))) {
        }
    };
    const auto work = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            try {
                jobs[i]();
            } catch (const ToolError& error) {
                fail(error.Code(), error.what());
            } catch (const std::bad_alloc&) {
                fail(ExitCode::Internal, "out of memory");
            } catch (const std::exception& error) {
                fail(ExitCode::Internal, error.what());
            }
            const size_t done = ++finished;
            if (progress) {
                std::lock_guard lock(OutputLock);
                DrawProgress(done, jobs.size());
            }
        }
    };
    const size_t pool = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), jobs.size());
    if (pool <= 1) {
        work();
    } else {
        std::vector<std::jthread> workers;
        for (size_t t = 0; t < pool; ++t) workers.emplace_back(work);
    }
    if (summarise) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::lock_guard lock(OutputLock);
        ClearProgress();
        std::fprintf(stderr, "pcx: converted %zu of %zu %s in %.2f s", jobs.size() - failed, jobs.size(),
                     noun.c_str(), seconds);
        if (failed > 0) std::fprintf(stderr, ", %zu failed", failed.load());
        std::fputc('\n', stderr);
    }
    return static_cast<ExitCode>(worst.load());
}
