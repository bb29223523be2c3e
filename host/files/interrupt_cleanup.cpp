#include "host/files/interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <string_view>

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

// A signal handler takes the lock, so a thread holding it keeps the
// interrupts away meanwhile: they go to another thread, or wait until it
// lets go.
class Registry {
public:
    Registry() {
        const sigset_t set = Interrupts();
        pthread_sigmask(SIG_BLOCK, &set, &before_);
        Lock.lock();
    }
    ~Registry() {
        Lock.unlock();
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

private:
    sigset_t before_;
};

// The threads to stop, found under the lock, which an interrupt keeps until
// the exit; static, so that a thread with a small stack can take the signal.
std::array<pthread_t, 4096> Workers;

// Runs on whichever thread the signal reaches, wherever it stood, and
// returns only when the run's work is all settled already.
void OnInterrupt(int signal) {
    const int saved = errno;
    Arrived.store(true);
    // Holding the lock keeps guards from coming, going or completing
    // meanwhile; it is kept until the exit.
    Lock.lock();
    if (Expected > 0 && Pending.empty() && Done + Failed >= Expected) {
        Lock.unlock();
        errno = saved;
        return;
    }
    // This thread is stopped already: it is running the handler.
    const pthread_t self = pthread_self();
    size_t count = 0;
    for (const auto& [id, undo] : Pending) {
        bool seen = pthread_equal(self, undo.Worker) != 0;
        for (size_t k = 0; k < count && !seen; ++k) seen = pthread_equal(Workers[k], undo.Worker) != 0;
        if (!seen && count < Workers.size()) Workers[count++] = undo.Worker;
    }
    for (size_t k = 0; k < count; ++k) pthread_kill(Workers[k], ParkSignal);
    for (int waited = 0; Parked.load() < static_cast<int>(count) && waited < 2000; ++waited) usleep(1000);
    for (const auto& [id, undo] : Pending) undo.Run();
    SayWhatWasDone(!Pending.empty());
    _exit(128 + signal);
}

} // namespace

void StartInterruptCleanup() {
    struct sigaction park{};
    park.sa_handler = Park;
    sigemptyset(&park.sa_mask);
    sigaction(ParkSignal, &park, nullptr);

    // A signal that comes while another is being handled waits; an
    // interrupt that changes nothing lets every call it broke go on.
    struct sigaction interrupt{};
    interrupt.sa_handler = OnInterrupt;
    interrupt.sa_mask = Interrupts();
    interrupt.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &interrupt, nullptr);
}

bool Interrupted() { return Arrived.load(std::memory_order_relaxed); }

void ExpectWork(size_t total, std::string verb, std::string noun) {
    Registry hold;
    Expected = total;
    Done = 0;
    Failed = 0;
    Verb = std::move(verb);
    Noun = std::move(noun);
}

void NoteFailedWork() {
    Registry hold;
    ++Failed;
}

InterruptGuard::InterruptGuard(const std::function<void()>& create, std::function<void()> undo) {
    Registry hold;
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
    Registry hold;
    Pending.erase(id_);
}

void InterruptGuard::Complete(const std::function<void()>& commit, size_t pieces) {
    Registry hold;
    commit();
    if (Pending.erase(id_) != 0) Done += pieces;
}
