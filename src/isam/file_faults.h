// Injected failures of the file layer, for the fault tests only. The
// shipped program is built without WORTSIEB_FAULT_INJECTION: then
// InjectedFault is a constant 0 and costs nothing.
//
// The test build (the program "wortsieb_faults") reads its plan from the
// environment: WORTSIEB_FAULT="write:17:ENOSPC" makes the 17th write fail
// with ENOSPC; a fourth field "sticky" makes every later one fail as well
// (a disk that stays full); the error KILL kills the process just before
// the call instead (a crash at exactly that point). The points are write
// (every block write and cut of a file), rename, close and sync (the
// commit of a file), or any (each of them counted together). When the
// fault fires, a line is added to the file named by WORTSIEB_FAULT_FIRED;
// the counts of every point so far are written to the file named by
// WORTSIEB_FAULT_COUNTS at every close and rename, so that a run without a
// plan tells how many there are.
#pragma once

namespace wortsieb {

enum class FaultPoint { kWrite, kRename, kClose, kSync };

#ifdef WORTSIEB_FAULT_INJECTION
// Counts one use of the point; the errno it is to fail with, or 0.
int InjectedFault(FaultPoint point);
#else
inline constexpr int InjectedFault(FaultPoint /*point*/) { return 0; }
#endif

}  // namespace wortsieb
