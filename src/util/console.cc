#include "util/console.h"

#include <unistd.h>

#include <string>

#include "util/posix_io.h"

namespace wortsieb {
namespace {

struct Console {
  std::string pending;
  bool line_by_line = ::isatty(STDOUT_FILENO) == 1;
};

Console& TheConsole() {
  static Console console;
  return console;
}

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteOut(std::string& pending) {
  WriteFully(STDOUT_FILENO, pending.data(), pending.size());
  pending.clear();
}

}  // namespace

void ConsoleWrite(std::string_view cp437_text) { TheConsole().pending.append(cp437_text); }

void ConsoleLine(std::string_view cp437_text) {
  Console& console = TheConsole();
  console.pending.append(cp437_text);
  console.pending.append("\r\n");
  if (console.line_by_line || console.pending.size() >= kConsoleBatch) WriteOut(console.pending);
}

void ConsoleFlush() { WriteOut(TheConsole().pending); }

}  // namespace wortsieb
