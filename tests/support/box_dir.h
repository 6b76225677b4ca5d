// A box directory for whole runs of the built program: a scratch directory
// holding a copy of a program (the shipped one unless another is given)
// named "wortsieb" and the installation's wortsieb.KEY. Files in it are read
// and written as bytes; the directory is removed with the object.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/scratch_dir.h"

namespace wortsieb::testing {

class BoxDir {
 public:
  explicit BoxDir(const std::string& prefix, const std::filesystem::path& base = {},
                  const std::string& program = WORTSIEB_BINARY)
      : scratch_(prefix, base) {
    std::filesystem::copy_file(program, Path("wortsieb"));
    std::filesystem::permissions(Path("wortsieb"), std::filesystem::perms::owner_all);
    std::filesystem::copy_file(std::string(WORTSIEB_SOURCE_DIR) + "/data/wortsieb.KEY",
                               Path("wortsieb.KEY"));
  }
  BoxDir(const BoxDir&) = delete;
  BoxDir& operator=(const BoxDir&) = delete;

  const std::filesystem::path& Dir() const { return scratch_.Dir(); }
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream file(Path(name), std::ios::binary | std::ios::trunc);
    file << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream file(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  void Remove(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove(Path(name), ignored);
  }

  // For the child of a fork: goes into the box, puts standard output on
  // out_fd (closing it) and runs the program at its path in the box
  // (./wortsieb unless another is given) with the arguments; exit code 126
  // when that cannot be set up, 127 when the program does not start.
  [[noreturn]] void ExecInBox(int out_fd, const std::vector<std::string>& args,
                              const std::string& program = "wortsieb") const {
    if (out_fd < 0 || ::chdir(Dir().c_str()) != 0) ::_exit(126);
    ::dup2(out_fd, STDOUT_FILENO);
    ::close(out_fd);
    std::vector<std::string> all{"./" + program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  // The exit code of a wait status, or 128 + the signal that ended the
  // process.
  static int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  ScratchDir scratch_;
};

}  // namespace wortsieb::testing
