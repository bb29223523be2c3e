// Undoing unfinished work when the tool is interrupted (SIGINT, SIGTERM,
// SIGHUP): temporary files are removed and a DCX file being extended in
// place is put back, so that Ctrl-C loses nothing either. The interrupt
// then says how much of the run was done, and exits with 128 + the signal;
// one that comes when every piece of work is already done or failed
// changes nothing and is ignored.
#ifndef PCX_HOST_FILES_INTERRUPT_CLEANUP_H
#define PCX_HOST_FILES_INTERRUPT_CLEANUP_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Blocks the signals in every thread and waits for them on a thread of its
// own. Call once, first thing in main, before any other thread starts.
void StartInterruptCleanup();

// True from the moment an interrupt arrives: work not yet begun must not
// begin.
bool Interrupted();

// The work of the run, for the line an interrupt prints, e.g. "interrupted:
// converted 3 of 12 files": `total` pieces, each one finished by a
// completed guard (see InterruptGuard::Complete) or given up with
// NoteFailedWork. `verb` and `noun` are shown as they are.
void ExpectWork(size_t total, std::string verb, std::string noun);
// A piece of work that failed and left nothing behind.
void NoteFailedWork();

class InterruptGuard {
public:
    // Runs `create` and registers `undo` as one step, so that an interrupt
    // finds both or neither: whatever `create` makes is registered before
    // anything else can happen. If `create` throws, nothing is registered.
    InterruptGuard(const std::function<void()>& create, std::function<void()> undo);
    explicit InterruptGuard(std::function<void()> undo);
    // Drops the undo: the owner has undone or abandoned the work itself.
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // Runs `commit` and drops the undo as one step, and counts `pieces` of
    // the run's work as done: an interrupt finds the work either undone or
    // done, never done and counted as undone. If `commit` throws, the undo
    // stays registered.
    void Complete(const std::function<void()>& commit = [] {}, size_t pieces = 1);

private:
    uint64_t id_ = 0;
};

#endif
