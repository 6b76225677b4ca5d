// Catches everything the program writes to standard output between
// construction and Take(), for tests of console lines in the test process.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/console.h"

namespace wortsieb::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    ConsoleFlush();
    char name[] = "/tmp/ws-console-XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fd_, STDOUT_FILENO);
    ConsoleFlush();  // the console sees the file, also when run from a terminal
  }
  ~ConsoleCapture() {
    Restore();
    if (fd_ >= 0) ::close(fd_);
  }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // The bytes written so far; the capture ends.
  std::string Take() {
    Restore();
    std::string bytes;
    char buffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    ConsoleFlush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
    ConsoleFlush();
  }
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace wortsieb::testing
