/*
 * Keeps a process-wide stack of callbacks, drains it from the top, then flushes the console and
 * leaves through the stop handler or _Exit.
 */
#include "util/exit_steps.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "util/console.h"

namespace wortsieb {
namespace {

std::vector<ExitStep>& Steps() {
  static std::vector<ExitStep> steps;
  return steps;
}

StopHandler stop_handler = nullptr;

}  // namespace

void RegisterExitStep(ExitStep step) { Steps().push_back(std::move(step)); }

void RunExitSteps() {
  auto& steps = Steps();
  while (!steps.empty()) {
    // Moved out and popped before the call, since a step may push and so reallocate the vector.
    ExitStep next = std::move(steps.back());
    steps.pop_back();
    if (next) next();
  }
}

void StopProgram(int code) {
  RunExitSteps();
  ConsoleFlush();
  if (stop_handler != nullptr) stop_handler(code);
  std::_Exit(code);
}

void SetStopHandler(StopHandler handler) { stop_handler = handler; }

void ClearExitSteps() { Steps().clear(); }

}  // namespace wortsieb
