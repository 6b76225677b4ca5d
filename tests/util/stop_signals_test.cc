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

// In a child process: a signal is only noted. No console line ends the
// run and no exit step runs; the job sees it through StopRequested until
// it is forgotten.
TEST(StopSignalsDeathTest, ASignalIsOnlyNotedAndNoLineEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(signal_number);
    EXPECT_EXIT(
        {
          ClearExitSteps();
          ForgetStopSignal();
          CatchStopSignals();
          RegisterExitStep([] { std::fputs("exit step ran\n", stderr); });
          if (StopRequested()) std::_Exit(2);
          ::raise(signal_number);
          ::raise(SIGTERM);  // a second one changes nothing
          if (!StopRequested()) std::_Exit(3);
          ConsoleWrite("no line end ");
          ConsoleLine("and a whole line");
          ConsoleFlush();
          if (!StopRequested()) std::_Exit(4);
          ForgetStopSignal();
          if (StopRequested()) std::_Exit(6);
          std::fputs("went on after the lines\n", stderr);
          std::_Exit(5);
        },
        ::testing::ExitedWithCode(5), "^went on after the lines\n$");
  }
}

}  // namespace
}  // namespace wortsieb
