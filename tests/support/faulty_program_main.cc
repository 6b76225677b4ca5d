// The program with failing file calls ("wortsieb_faults"), for the fault
// and crash tests only, never shipped: the program itself, with every file
// call going through a FaultyFileSystem that takes its plan from the
// environment (support/faulty_file_system.h).
#include "app/main_sequence.h"
#include "support/faulty_file_system.h"
#include "util/file_system.h"
#include "util/stop_signals.h"

int main(int argc, char** argv) {
  // Never destroyed: files are closed until the process ends.
  static auto* files =
      new wortsieb::testing::FaultyFileSystem(wortsieb::testing::FaultPlan::FromEnvironment());
  wortsieb::UseFileSystem(files);
  wortsieb::CatchStopSignals();
  return wortsieb::RunProgram(argc, argv);
}
