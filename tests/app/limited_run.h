// Runs the built program in a box the way ScanBox::Run does, with a step
// of the test's own in the child just before the program starts (a
// resource limit, say), so that a fault can be injected into the real
// program.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "scan_box.h"

namespace wortsieb::testing {

inline ProgramRun RunPrepared(const ScanBox& box, const std::vector<std::string>& args,
                              const std::function<void()>& prepare) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(box.Path("").c_str()) != 0) ::_exit(126);
    const int out = ::open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::close(out);
    prepare();
    std::vector<std::string> copies = args;
    std::string program = "./wortsieb";
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramRun run;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = box.Read(".stdout");
  ::unlink(box.Path(".stdout").c_str());
  return run;
}

}  // namespace wortsieb::testing
