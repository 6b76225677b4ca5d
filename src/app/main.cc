#include "app/main_sequence.h"
#include "util/stop_signals.h"

// The signals are the process's: programs that run jobs in their own
// process (the fuzz targets) keep their own handlers.
int main(int argc, char** argv) {
  wortsieb::CatchStopSignals();
  return wortsieb::RunProgram(argc, argv);
}
