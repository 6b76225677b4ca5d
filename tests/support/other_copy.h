// Another copy of the program that has a file open: a process of its own
// that holds the file open without sharing until the object goes, and is
// ended then.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "isam/dos_file.h"
#include "isam/status.h"

namespace wortsieb::testing {

class OtherCopy {
 public:
  explicit OtherCopy(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      DosFileRecord record;
      MakeFileRecord(record, path);
      OpenDosFile(record, false, false);
      const char answer = IsamSucceeded ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 'n';
    (void)!::read(ready[0], &answer, 1);
    ::close(ready[0]);
    holding_ = answer == 'y';
  }
  ~OtherCopy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;
  bool Holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  bool holding_ = false;
};

}  // namespace wortsieb::testing
