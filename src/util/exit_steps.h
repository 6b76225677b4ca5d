// Ordered exit steps. Subsystems register what must happen when the program
// ends (close the indexed files and stop the engine, remove a temporary
// file); the steps run newest first, once, at the normal end and at the
// stops the program makes itself (StopProgram): the engine that cannot
// start, a missing or faulty key file, the line limit (214).
#pragma once

#include <functional>

namespace wortsieb {

using ExitStep = std::function<void()>;

// Adds a step; it runs before every step registered earlier.
void RegisterExitStep(ExitStep step);

// Runs all registered steps, newest first, and forgets them. A step that
// registers or stops again while running does not run twice.
void RunExitSteps();

// Ends the program from wherever it is: runs the exit steps, flushes the
// console, exits with code. Only for the program's own stops: the engine
// or the key file (0), the line limit and memory (214). A stop signal
// never comes here; the job ends through its ordinary end
// (stop_signals.h).
[[noreturn]] void StopProgram(int code);

// For tests: forgets all steps without running them.
void ClearExitSteps();

// For programs that run whole jobs in their own process (the fuzz
// targets): StopProgram calls the handler, after the exit steps and the
// console flush, in place of ending the process. The handler must not
// return; it throws to the frame that started the job. nullptr (the
// default) ends the process.
using StopHandler = void (*)(int code);
void SetStopHandler(StopHandler handler);

}  // namespace wortsieb
