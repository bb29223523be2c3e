/*
 * Writes messages and the progress bar to standard error, one at a time under OutputLock. A
 * message first wipes a bar that is showing, and the next ShowProgress draws it anew below. The
 * verbosity level is checked before the lock is taken, and errors skip that check.
 */
#include "host/cli/reporting.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex OutputLock;
bool ProgressShown = false; // guarded by OutputLock
// Set once, as the command line is read, before any thread starts.
std::atomic<Verbosity> Level{Verbosity::Normal};

bool Quiet() { return Level.load(std::memory_order_relaxed) == Verbosity::Quiet; }

// The caller must hold OutputLock. The sequence returns to the start of the line and erases to its
// end.
void ClearProgress() {
    if (ProgressShown) std::fputs("\r\033[K", stderr);
    ProgressShown = false;
}

void Print(const char* kind, const std::string& message) {
    std::lock_guard lock(OutputLock);
    ClearProgress();
    std::fprintf(stderr, "pcx: %s%s\n", kind, message.c_str());
}

} // namespace

void SetVerbosity(Verbosity verbosity) { Level.store(verbosity, std::memory_order_relaxed); }

void ReportError(const std::string& message) { Print("", message); }
void ReportWarning(const std::string& message) {
    if (!Quiet()) Print("warning: ", message);
}
void ReportWarnings(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) ReportWarning(message);
}
void ReportSummary(const std::string& message) {
    if (!Quiet()) Print("", message);
}
void ReportDone(const std::string& message) {
    if (Level.load(std::memory_order_relaxed) == Verbosity::Verbose) Print("", message);
}

void ShowProgress(size_t done, size_t total) {
    constexpr size_t Width = 30;
    if (Quiet()) return;
    // Rounds down: 5 of 20 fills 5 * 30 / 20 = 7 cells. `done` must not exceed `total`, or the
    // unsigned Width - filled wraps around. A total of 0 draws a full bar.
    const size_t filled = total == 0 ? Width : done * Width / total;
    std::lock_guard lock(OutputLock);
    std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(), std::string(Width - filled, ' ').c_str(),
                 done, total);
    std::fflush(stderr);
    ProgressShown = true;
}
