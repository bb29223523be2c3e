#include "host/files/interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

namespace {

struct Undo {
    pthread_t Worker; // the thread doing the guarded work
    std::function<void()> Run;
};

std::mutex Lock;
std::map<uint64_t, Undo> Pending; // guarded by Lock
uint64_t NextId = 1;              // guarded by Lock
size_t Expected = 0;              // guarded by Lock, as are the three below
size_t Done = 0;
size_t Failed = 0;
std::string Verb, Noun;

std::atomic<bool> Arrived{false};

// Workers are stopped where they stand before their work is undone, so that
// no write of theirs lands after the undo.
constexpr int ParkSignal = SIGUSR1;
std::atomic<int> Parked{0};

void Park(int) {
    Parked.fetch_add(1);
    for (;;) pause();
}

sigset_t Interrupts() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// What follows runs while workers may be parked anywhere, even inside the
// allocator, so it allocates nothing.
void Say(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

void SayNumber(size_t value) {
    char digits[24];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Say({digits + at, sizeof digits - at});
}

// "pcx: interrupted: converted 3 of 12 files, 1 failed; the unfinished work
// was undone"
void SayWhatWasDone(bool undid) {
    if (::isatty(STDERR_FILENO)) Say("\r\033[K"); // over any progress bar
    Say("pcx: interrupted");
    if (Expected > 0) {
        Say(": ");
        Say(Verb);
        Say(" ");
        SayNumber(Done);
        Say(" of ");
        SayNumber(Expected);
        Say(" ");
        Say(Noun);
        if (Failed > 0) {
            Say(", ");
            SayNumber(Failed);
            Say(" failed");
        }
    }
    Say(undid ? "; the unfinished work was undone\n" : "\n");
}

// Returns only when the run's work is all settled already.
void OnInterrupt(int signal) {
    Arrived.store(true);
    // Holding the lock keeps guards from coming, going or completing
    // meanwhile; it is kept until the exit.
    Lock.lock();
    if (Expected > 0 && Pending.empty() && Done + Failed >= Expected) {
        Lock.unlock();
        return;
    }
    std::array<pthread_t, 4096> workers;
    size_t count = 0;
    for (const auto& [id, undo] : Pending) {
        bool seen = false;
        for (size_t k = 0; k < count && !seen; ++k) seen = pthread_equal(workers[k], undo.Worker) != 0;
        if (!seen && count < workers.size()) workers[count++] = undo.Worker;
    }
    for (size_t k = 0; k < count; ++k) pthread_kill(workers[k], ParkSignal);
    for (int waited = 0; Parked.load() < static_cast<int>(count) && waited < 2000; ++waited) usleep(1000);
    for (const auto& [id, undo] : Pending) undo.Run();
    SayWhatWasDone(!Pending.empty());
    _exit(128 + signal);
}

void* WaitForInterrupts(void*) {
    const sigset_t set = Interrupts();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) OnInterrupt(signal);
    }
}

// The waiter's work takes little stack (the worker list above is the most
// of it); a stack of this size starts the thread measurably sooner than the
// default of 8 MiB.
constexpr size_t WaiterStackBytes = 256 * 1024;

} // namespace

void StartInterruptCleanup() {
    struct sigaction park{};
    park.sa_handler = Park;
    sigemptyset(&park.sa_mask);
    sigaction(ParkSignal, &park, nullptr);

    const sigset_t set = Interrupts();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WaiterStackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t waiter;
    const int failed = pthread_create(&waiter, &attributes, WaitForInterrupts, nullptr);
    pthread_attr_destroy(&attributes);
    if (failed != 0) throw std::system_error(failed, std::generic_category(), "cannot start the interrupt thread");
}

bool Interrupted() { return Arrived.load(std::memory_order_relaxed); }

void ExpectWork(size_t total, std::string verb, std::string noun) {
    std::lock_guard hold(Lock);
    Expected = total;
    Done = 0;
    Failed = 0;
    Verb = std::move(verb);
    Noun = std::move(noun);
}

void NoteFailedWork() {
    std::lock_guard hold(Lock);
    ++Failed;
}

InterruptGuard::InterruptGuard(const std::function<void()>& create, std::function<void()> undo) {
    std::lock_guard hold(Lock);
    // Registered first, so that nothing created is left unregistered when
    // registering fails; the lock keeps the undo from running before
    // `create` has finished.
    id_ = NextId++;
    const auto registered = Pending.emplace(id_, Undo{pthread_self(), std::move(undo)}).first;
    try {
        create();
    } catch (...) {
        Pending.erase(registered);
        throw;
    }
}

InterruptGuard::InterruptGuard(std::function<void()> undo) : InterruptGuard([] {}, std::move(undo)) {}

InterruptGuard::~InterruptGuard() {
    std::lock_guard hold(Lock);
    Pending.erase(id_);
}

void InterruptGuard::Complete(const std::function<void()>& commit, size_t pieces) {
    std::lock_guard hold(Lock);
    commit();
    if (Pending.erase(id_) != 0) Done += pieces;
}
