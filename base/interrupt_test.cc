/*
 * Raises real signals and checks what is recorded, which waits end and how the end path is
 * bounded. Handlers and the first recorded signal belong to the whole process, so the first test
 * must go from not installed to signalled in exactly that order. The tests built on EXPECT_EXIT
 * run their body in a child instead and hand the verdict back as its exit code, 0 when the checks
 * held.
 */
#include "base/interrupt.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace ravlon {
namespace {

// One process-wide handler: the whole life cycle in one test.
TEST(InterruptTest, FirstSignalIsRecordedAndWakesPoll) {
  EXPECT_EQ(interruptWakeFd(), -1);
  EXPECT_FALSE(signalEndsWaits());
  ASSERT_EQ(installInterruptHandlers(), 0);
  ASSERT_GE(interruptWakeFd(), 0);
  EXPECT_EQ(interruptSignal(), 0);
  EXPECT_TRUE(signalEndsWaits());

  // With a zero timeout poll reports the present state at once: 0 while nothing is waiting, 1 when
  // the descriptor is readable.
  pollfd wake{interruptWakeFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&wake, 1, 0), 0);
  ASSERT_EQ(::raise(SIGPIPE), 0);  // ignored
  ASSERT_EQ(::raise(SIGXFSZ), 0);  // ignored
  EXPECT_EQ(interruptSignal(), 0);

  // raise returns only after the handler has run in this thread, so the record can be read without
  // waiting.
  ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_EQ(interruptSignal(), SIGTERM);
  EXPECT_FALSE(signalEndsWaits());
  EXPECT_EQ(::poll(&wake, 1, 0), 1);
}

// Each case in a fresh process, whatever signal this one has recorded.
class InterruptDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary anew for the child; a plain fork would copy a
  // signal already recorded here, and the child's own first one would not count.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(InterruptDeathTest, EverySignalThatWouldEndTheRunIsTakenAndTheFirstCounts) {
  const int signals[] = {SIGTERM,   SIGINT,   SIGHUP,       SIGQUIT, SIGALRM, SIGUSR1,
                         SIGUSR2,   SIGXCPU,  SIGVTALRM,    SIGIO,   SIGPWR,  SIGPROF,
                         SIGSTKFLT, SIGRTMIN, SIGRTMIN + 3, SIGRTMAX};
  // Only one signal per process can be the first, so each needs its own child.
  for (int first : signals) {
    SCOPED_TRACE(signalName(first));
    // A second signal right after the first ends nothing: the run goes its
    // way to its end, with the first signal's exit code.
    EXPECT_EXIT(
        {
          installInterruptHandlers();
          ::raise(first);
          ::raise(SIGTERM);
          ::raise(SIGINT);
          ::_exit(interruptSignal() == first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(StopSignals, AreTheThirteenAndTheRealTimeOnesAndNoOther) {
  std::set<int> expected = {SIGHUP,  SIGINT,  SIGQUIT,   SIGALRM, SIGTERM, SIGUSR1,  SIGUSR2,
                            SIGXCPU, SIGPROF, SIGVTALRM, SIGIO,   SIGPWR,  SIGSTKFLT};
  // The real-time bounds are read at run time because the C library may keep some numbers for
  // itself. With 34 and 64 the loop adds 31 signals to the thirteen.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) expected.insert(signal);
  const std::vector<int>& signals = stopSignals();
  // The set swallows repeats, so a signal listed twice shows only in the size comparison.
  EXPECT_EQ(std::set<int>(signals.begin(), signals.end()), expected);
  EXPECT_EQ(signals.size(), expected.size());  // each once
}

// A lambda without captures converts to a plain function pointer, so it can reach only the static
// variables. Exit code 2 tells a failed installation from a wrong count, which gives 1.
TEST_F(InterruptDeathTest, AProgramsOwnHandlerTakesEveryStopSignal) {
  EXPECT_EXIT(
      {
        static volatile sig_atomic_t taken = 0;
        static volatile sig_atomic_t last = 0;
        if (installStopHandler([](int signal) {
              taken = taken + 1;
              last = signal;
            }) != 0) {
          ::_exit(2);
        }
        ::raise(SIGPIPE);  // ignored
        ::raise(SIGXFSZ);  // ignored
        bool ok = taken == 0;
        int count = 0;
        for (int signal : stopSignals()) {
          ::raise(signal);
          // Once ok is false, count stops advancing, which cannot matter because ok never turns
          // true again.
          ok = ok && last == signal && taken == ++count;
        }
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InterruptDeathTest, ProgramFaultsKeepTheirDefaultAction) {
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        struct sigaction taken {};
        ::sigaction(SIGTERM, nullptr, &taken);
        bool ok = true;
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) {
          struct sigaction now {};
          ::sigaction(fault, nullptr, &now);
          // SIGTERM's entry serves as the reference for the installed handler; a fault signal
          // passes when its entry differs from that.
          ok = ok && now.sa_handler != taken.sa_handler;
        }
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(InterruptSignalNames, NamesOfTheSignalsTaken) {
  // SIGSEGV stands for signals without a name of their own, which come out as "SIG" and the
  // number, 11 here.
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"},   {SIGQUIT, "SIGQUIT"},         {SIGUSR1, "SIGUSR1"},
               {SIGRTMIN, "SIGRTMIN"}, {SIGRTMIN + 2, "SIGRTMIN+2"}, {SIGSEGV, "SIG11"}};
  for (const auto& c : cases) EXPECT_EQ(signalName(c.signal), c.name);
}

// Before the signal a wait of -1, without limit, stays -1. Afterwards it becomes the time left,
// between 19000 and 20000 ms, while 5000 is shorter and stays. The 20 ms pause before SIGINT makes
// a wrongly moved deadline differ from the first.
TEST_F(InterruptDeathTest, EndPathHasItsBoundOnlyOnceASignalCame) {
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        const auto far = WaitClock::now() + std::chrono::hours(1);
        // Begun without a signal: the waits keep their own bounds, and a
        // signal no longer ends one.
        beginEndPath();
        bool ok = boundedByEndPath(far) == far && boundedByEndPath(int64_t{5000}) == 5000 &&
                  boundedByEndPath(int64_t{-1}) == -1 && !signalEndsWaits() &&
                  interruptWakeFd() == -1;
        // A signal then sets the end's bound, counted from its arrival; a
        // further one does not move it.
        const auto before = WaitClock::now();
        ::raise(SIGTERM);
        const auto deadline = endPathDeadline();
        ok = ok && deadline >= before + std::chrono::seconds(kEndPathSeconds) &&
             deadline <= WaitClock::now() + std::chrono::seconds(kEndPathSeconds) &&
             boundedByEndPath(far) == deadline && boundedByEndPath(int64_t{5000}) == 5000 &&
             boundedByEndPath(int64_t{-1}) > 19'000 && boundedByEndPath(int64_t{-1}) <= 20'000;
        ::usleep(20'000);
        ::raise(SIGINT);
        ok = ok && endPathDeadline() == deadline && interruptSignal() == SIGTERM;
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The deadline stays at max until the end path begins. A bound counted from SIGTERM would lie at
// least 50 ms too early and fail the comparison.
TEST_F(InterruptDeathTest, EndPathAfterTheSignalCountsFromItsBeginning) {
  EXPECT_EXIT(
      {
        installInterruptHandlers();
        ::raise(SIGTERM);
        bool ok = endPathDeadline() == WaitClock::time_point::max();
        ::usleep(50'000);
        const auto before = WaitClock::now();
        beginEndPath();
        ok = ok && endPathDeadline() >= before + std::chrono::seconds(kEndPathSeconds);
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravlon
