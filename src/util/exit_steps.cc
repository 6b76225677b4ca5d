#include "util/exit_steps.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "util/console.h"

namespace wortsieb {
namespace {

struct NamedStep {
  // Names the step for the debugger; nothing reads it.
  // cppcheck-suppress unusedStructMember
  std::string Name;
  ExitStep Step;
};

std::vector<NamedStep>& Steps() {
  static std::vector<NamedStep> steps;
  return steps;
}

StopHandler stop_handler = nullptr;

}  // namespace

void RegisterExitStep(std::string name, ExitStep step) {
  Steps().push_back({std::move(name), std::move(step)});
}

void RunExitSteps() {
  auto& steps = Steps();
  while (!steps.empty()) {
    NamedStep next = std::move(steps.back());
    steps.pop_back();
    if (next.Step) next.Step();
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
