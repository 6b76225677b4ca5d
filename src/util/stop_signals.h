// The signals that ask a run to end before its job is done: SIGTERM and
// SIGHUP (the box is shut down), SIGINT (the sysop's keyboard) and SIGPIPE
// (the console was closed). They end the run as a normal end does: through
// the exit steps, which write the table back and close it, exit code 0.
//
// The handler only notes the signal (it is not safe to do more inside a
// handler: the engine may be half way through a change). The run stops at
// its next safe point, a point where no engine or table operation and no
// rebuild is under way. The start of every whole console line is one, and
// so is the end of a hold of the console (ConsoleLine and ConsoleRelease
// call StopIfSignalled): the engine, the table and the rebuilds never write a
// whole line (the rebuild's progress count is written without a line end),
// so the actions, which print a line after every step, stop between two
// steps; while a table's lock is held (HoldStops) no line stops the run. A signal during a rebuild
// thus takes effect when the rebuild is done. Further signals while the run ends change nothing.
#pragma once

namespace wortsieb {

// Installs the handlers (with SA_RESTART, so that no file call is cut
// short).
void CatchStopSignals();

// Bracket a stretch in which the run must not stop even at a console line:
// a table's write lock is held, and a change may be half done or its lines
// told before it is in the table. Nest; StopIfSignalled does nothing while
// any is open.
void HoldStops();
void ReleaseStops();

// The first signal noted and not yet acted on, or 0.
int PendingStopSignal();

// At a safe point: when a signal is pending, no stretch holds stops and
// the run is not already ending, StopProgram(0). Otherwise nothing.
void StopIfSignalled();

// For tests: forgets a noted signal.
void ForgetStopSignal();

}  // namespace wortsieb
