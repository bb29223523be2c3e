// Undoing unfinished work when the tool is interrupted (SIGINT, SIGTERM,
// SIGHUP): temporary files are removed and a DCX file being extended in
// place is put back, so that Ctrl-C loses nothing either.
#ifndef PCX_HOST_FILES_INTERRUPT_CLEANUP_H
#define PCX_HOST_FILES_INTERRUPT_CLEANUP_H

#include <cstdint>
#include <functional>

// Blocks the signals in every thread and waits for them on a thread of its
// own. Call once, first thing in main, before any other thread starts.
void StartInterruptCleanup();

// While it lives, `undo` runs if the tool is interrupted; it is dropped
// when the guard is destroyed, or when the work it guards has finished.
class InterruptGuard {
public:
    explicit InterruptGuard(std::function<void()> undo);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    uint64_t id_;
};

#endif
