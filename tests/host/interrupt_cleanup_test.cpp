// The interrupt is handled on whichever thread the signal reaches. Each case
// runs in a process of its own (a death test), since the handler ends it; an
// alarm ends a case that hangs instead.
#include "host/files/interrupt_cleanup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

void Say(const char* text) { (void)!::write(STDERR_FILENO, text, strlen(text)); }

TEST(InterruptCleanupDeathTest, ASignalThatComesWhileItsThreadHoldsTheRegistryWaitsForIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);
            StartInterruptCleanup();
            ExpectWork(1, "converted", "files");
            // The signal reaches this thread while the guard is being made:
            // it is handled once the guard is registered, so the undo runs.
            InterruptGuard guard([] { pthread_kill(pthread_self(), SIGINT); }, [] { Say("undone\n"); });
            Say("not interrupted\n");
            _exit(0);
        },
        testing::ExitedWithCode(128 + SIGINT), "undone\npcx: interrupted: converted 0 of 1 files; the unfinished work");
}

TEST(InterruptCleanupDeathTest, ASignalOnAnotherThreadStopsTheGuardsOwnerAndUndoesItsWork) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);
            StartInterruptCleanup();
            ExpectWork(2, "converted", "files");
            InterruptGuard done([] { Say("the finished piece was undone\n"); });
            done.Complete();
            InterruptGuard guard([] { Say("undone\n"); });
            std::thread([] { pthread_kill(pthread_self(), SIGTERM); }).join();
            Say("not interrupted\n");
            _exit(0);
        },
        testing::ExitedWithCode(128 + SIGTERM), "^undone\npcx: interrupted: converted 1 of 2 files; the unfinished");
}

TEST(InterruptCleanupDeathTest, ASignalOnceEveryPieceIsSettledChangesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(10);
            StartInterruptCleanup();
            ExpectWork(1, "converted", "files");
            InterruptGuard guard([] { Say("undone\n"); });
            guard.Complete();
            pthread_kill(pthread_self(), SIGINT);
            Say("went on\n");
            _exit(3);
        },
        testing::ExitedWithCode(3), "^went on\n$");
}

} // namespace
