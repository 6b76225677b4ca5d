#include "util/console.h"

#include <unistd.h>

#include <string>

#include "util/posix_io.h"

namespace wortsieb {
namespace {

// One buffer for the whole run, emptied at every line end so that a crash
// or a kill never loses a line already shown and output keeps its order.
std::string& Pending() {
  static std::string pending;
  return pending;
}

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteAll(const std::string& bytes) { WriteFully(STDOUT_FILENO, bytes.data(), bytes.size()); }

}  // namespace

void ConsoleWrite(std::string_view cp437_text) { Pending().append(cp437_text); }

void ConsoleLine(std::string_view cp437_text) {
  std::string& pending = Pending();
  pending.append(cp437_text);
  pending.append("\r\n");
  WriteAll(pending);
  pending.clear();
}

void ConsoleFlush() {
  std::string& pending = Pending();
  WriteAll(pending);
  pending.clear();
}

}  // namespace wortsieb
