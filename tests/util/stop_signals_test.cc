#include "util/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/console.h"
#include "util/exit_steps.h"

namespace wortsieb {
namespace {

// In a child process: a signal is only noted; the run goes on to the next
// whole console line, and there it ends through the exit steps with 0.
TEST(StopSignalsDeathTest, ASignalEndsTheRunAtTheNextLineThroughTheExitSteps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          ClearExitSteps();
          ForgetStopSignal();
          CatchStopSignals();
          RegisterExitStep([] { std::fputs("exit step ran\n", stderr); });
          ::raise(signal_number);
          if (PendingStopSignal() != signal_number) std::_Exit(3);
          std::fputs("went on after the signal\n", stderr);
          ConsoleWrite("no line end: no safe point");
          ConsoleFlush();
          ConsoleLine("");
          std::_Exit(4);  // not reached
        },
        ::testing::ExitedWithCode(0), "went on after the signal\nexit step ran\n");
  }
}

TEST(StopSignalsDeathTest, NoLineStopsTheRunWhileStopsAreHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ClearExitSteps();
        ForgetStopSignal();
        CatchStopSignals();
        RegisterExitStep([] { std::fputs("exit step ran\n", stderr); });
        HoldStops();
        HoldStops();
        ::raise(SIGTERM);
        ConsoleLine("");
        ReleaseStops();
        ConsoleLine("");
        std::fputs("held through the lines\n", stderr);
        ReleaseStops();
        ConsoleLine("");
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "held through the lines\nexit step ran\n");
}

TEST(StopSignalsDeathTest, ALineWhileTheExitStepsRunDoesNotStopAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ClearExitSteps();
        ForgetStopSignal();
        CatchStopSignals();
        RegisterExitStep([] { std::fputs("older step ran\n", stderr); });
        RegisterExitStep([] {
          ConsoleLine("closing");
          std::fputs("line written\n", stderr);
        });
        ::raise(SIGTERM);
        ConsoleLine("");
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "line written\nolder step ran\n");
}

}  // namespace
}  // namespace wortsieb
