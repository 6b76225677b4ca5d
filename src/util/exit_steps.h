// Ordered exit steps. Subsystems register what must happen when the program
// ends (close the tables, stop the engine, release locks); the steps run
// newest first, once, on the normal end and on every early stop.
#pragma once

#include <functional>

namespace wortsieb {

using ExitStep = std::function<void()>;

// Adds a step; it runs before every step registered earlier.
void RegisterExitStep(ExitStep step);

// Runs all registered steps, newest first, and forgets them. A step that
// registers or stops again while running does not run twice.
void RunExitSteps();

// True once the exit steps have begun to run: the run is ending.
bool ExitStepsStarted();

// Ends the program: runs the exit steps, flushes the console, exits with
// code. Used for the normal end (0), the early stops (0) and the memory
// stop (214).
[[noreturn]] void StopProgram(int code);

// For tests: forgets all steps without running them, and that they ran.
void ClearExitSteps();

// For programs that run whole jobs in their own process (the fuzz
// targets): StopProgram calls the handler, after the exit steps and the
// console flush, in place of ending the process. The handler must not
// return; it throws to the frame that started the job. nullptr (the
// default) ends the process.
using StopHandler = void (*)(int code);
void SetStopHandler(StopHandler handler);

}  // namespace wortsieb
