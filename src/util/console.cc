#include "util/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace wortsieb {
namespace {

// One buffer for the whole run, emptied at every line end so that a crash
// or a kill never loses a line already shown and output keeps its order.
std::string& Pending() {
  static std::string pending;
  return pending;
}

void WriteAll(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed console is no reason to stop the job
    done += static_cast<size_t>(n);
  }
}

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
