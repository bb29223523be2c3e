#include "host/files/interrupt_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

struct Undo {
    pthread_t Worker; // the thread doing the guarded work
    std::function<void()> Run;
};

std::mutex Lock;
std::map<uint64_t, Undo> Pending; // guarded by Lock
uint64_t NextId = 1;              // guarded by Lock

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

[[noreturn]] void UndoAndExit(int signal) {
    // Holding the lock keeps guards from coming or going meanwhile.
    Lock.lock();
    std::set<pthread_t> workers;
    for (const auto& [id, undo] : Pending) workers.insert(undo.Worker);
    for (const pthread_t worker : workers) pthread_kill(worker, ParkSignal);
    for (int waited = 0; Parked.load() < static_cast<int>(workers.size()) && waited < 2000; ++waited) usleep(1000);
    for (const auto& [id, undo] : Pending) undo.Run();
    _exit(128 + signal);
}

} // namespace

void StartInterruptCleanup() {
    struct sigaction park{};
    park.sa_handler = Park;
    sigemptyset(&park.sa_mask);
    sigaction(ParkSignal, &park, nullptr);

    const sigset_t set = Interrupts();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        sigwait(&set, &signal);
        UndoAndExit(signal);
    }).detach();
}

InterruptGuard::InterruptGuard(std::function<void()> undo) {
    std::lock_guard hold(Lock);
    id_ = NextId++;
    Pending.emplace(id_, Undo{pthread_self(), std::move(undo)});
}

InterruptGuard::~InterruptGuard() {
    std::lock_guard hold(Lock);
    Pending.erase(id_);
}
