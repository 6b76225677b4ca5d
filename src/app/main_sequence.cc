#include "app/main_sequence.h"

#include <string>
#include <vector>

#include "app/actions.h"
#include "app/filter_program.h"
#include "app/usage.h"
#include "filter/filter_file.h"
#include "store/store_startup.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/exit_steps.h"
#include "util/line_list.h"
#include "util/program_path.h"
#include "util/random_numbers.h"
#include "util/run_clock.h"
#include "util/stop_signals.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr size_t kBoxIdLength = 20;

// Everything that runs before the banner, in its fixed order (the system
// services and the engine's own state set themselves up on first use):
// the clock of the run, then the store, which chooses the network type from the command
// line, starts the engine and registers the step that closes every indexed
// file and stops the engine (or stops the program when the engine cannot
// start, before anything else is printed).
void StartUp(int argc, char** argv) {
  // The engine's network mode draws its station number during the store's
  // start-up, so the generator is seeded before that as well.
  SeedRandomFromClock();
  SetRunClock();
  StartStore(argc, argv);
}

// The first and last name of "-d" and "-q", typed on the sysop's terminal,
// are read in its character set, as the console shows its lines there;
// from a pipe or a program they are code page 437 bytes already.
void ReadTypedNames(std::vector<std::string>& a) {
  if (a.size() != 4 || (a[1] != "-d" && a[1] != "-q")) return;
  if (!TerminalText::StandardOutputIsTerminal()) return;
  const TerminalText terminal(TerminalText::LocaleCodeset());
  a[2] = terminal.Typed(a[2]);
  a[3] = terminal.Typed(a[3]);
}

void PrintBanner(const std::vector<std::string>& arguments) {
  ConsoleLine(BannerText());
  ConsoleLine(std::string(43, '-'));
  ConsoleLine(DateTextLong() + " " + TimeText());
  std::string echo;
  for (const std::string& argument : arguments) {
    echo += argument;
    echo += ' ';
  }
  ConsoleLine(echo);
}

void Dispatch(FilterProgram& program, const std::vector<std::string>& a) {
  const size_t count = a.size() - 1;  // argument 0 is not counted
  const std::string& command = count >= 1 ? a[1] : std::string();
  if (command == "-s" && count == 5) {
    program.BoxId = CutText(a[2], kBoxIdLength);
    int16_t error_pos = 0;  // not examined: a faulty number gives 0
    const int32_t default_line_length = DefaultLineLengthFrom(a[3], error_pos);
    ScanAction(program, default_line_length, a[4], a[5]);
  } else if (command == "-f" && count == 3) {
    program.BoxId = CutText(a[2], kBoxIdLength);
    // A file of the program is not even read for its user.
    const OutputNames file = FilterOutputNames(a[3]);
    if (!MayFilter(program, file)) return;
    program.UserName = program.GetUserName(a[3]);
    if (!program.UserFileUnreadable && program.HasRules(program.UserName)) {
      FilterAction(program, file, program.UserName);
    }
  } else if (command == "-d" && count == 3) {
    DeleteUserAction(program, a[2] + " " + a[3]);
  } else if (command == "-q" && count == 3) {
    QueryUserAction(program, a[2] + " " + a[3]);
  } else if (command == "-l" && count == 1) {
    ListAllRulesAction(program);
  } else if (command == "-r" && count == 1) {
    ConsoleLine("Reorganisiere: " + program.TableFileName() + ".DAT/IX");
    ReorganizeAction(program);
  } else {
    ShowUsage();
  }
}

}  // namespace

int32_t DefaultLineLengthFrom(const std::string& argument, int16_t& error_pos) {
  return NumberFromText(argument, 1, 3, error_pos);
}

int RunProgram(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(argc > 0 ? static_cast<size_t>(argc) : 1);
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
  if (arguments.empty()) arguments.emplace_back();

  StopOnMemoryExhaustion();
  StartUp(argc, argv);

  SeedRandomFromClock();
  ReadTypedNames(arguments);
  PrintBanner(arguments);

  {
    // The one program object, constructed before the dispatch and
    // destroyed after it: the table is closed here, before the engine stops.
    FilterProgram program(ResolveProgramPath(arguments[0]));
    // A signal that came before the job began: no job.
    if (!StopRequested()) Dispatch(program, arguments);
  }
  // A job that a signal ended is no whole run: the empty line that ends
  // the protocol of one is left out.
  if (!StopRequested()) ConsoleLine("");
  RunExitSteps();
  ConsoleFlush();
  return 0;
}

}  // namespace wortsieb
