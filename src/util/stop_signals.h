// The signals that ask a run to end before its job is done: SIGTERM and
// SIGHUP (the box is shut down), SIGINT (the sysop's keyboard) and SIGPIPE
// (the console was closed). The handler only notes the signal; no call of
// the program ends the run because of it.
//
// Each job asks StopRequested() at the head of its loop, once per round:
// per mail of a scan, per piece of a filtered file, per rule of "-l", "-q",
// "-d" and of the mail commands' listings. When it is true the job leaves
// its loop and ends through its ordinary end: what it did is in the table
// and told, what it has not finished it does not write (the answer file of
// a scan and a filtered file stay as they were), the table is written back
// and closed as at every end, exit code 0. A rebuild is never cut short,
// since the table is sound only once it is done: a signal during one takes
// effect when it is done. Further signals change nothing.
#pragma once

namespace wortsieb {

// Installs the handlers (with SA_RESTART, so that no file call is cut
// short).
void CatchStopSignals();

// True once a stop signal came: the job in hand ends at the head of its
// next round.
bool StopRequested();

// For tests: forgets a noted signal.
void ForgetStopSignal();

}  // namespace wortsieb
