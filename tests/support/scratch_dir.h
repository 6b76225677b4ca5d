// A fresh directory of its own under the system's temporary directory, for
// one test: made when the object is made (its canonical path, so that
// paths the program resolves compare equal), removed with everything in it
// when the object goes, also where a test left parts of it without write
// or search permission. WORTSIEB_KEEP_SCRATCH in the environment keeps it
// for a look after a failure.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace wortsieb::testing {

class ScratchDir {
 public:
  // The directory's name starts with the prefix ("ws_table" gives
  // /tmp/ws_table_XXXXXX); base, when given, takes the place of the system's
  // temporary directory.
  explicit ScratchDir(const std::string& prefix = "ws", const std::filesystem::path& base = {}) {
    const std::filesystem::path parent =
        base.empty() ? std::filesystem::temp_directory_path() : base;
    std::string pattern = (parent / (prefix + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "no scratch directory " << pattern;
      return;
    }
    std::error_code ec;
    dir_ = std::filesystem::canonical(pattern, ec);
    if (ec) dir_ = pattern;
  }
  ~ScratchDir() {
    if (dir_.empty() || std::getenv("WORTSIEB_KEEP_SCRATCH") != nullptr) return;
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto walk = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && walk != std::filesystem::recursive_directory_iterator(); walk.increment(ec)) {
      std::error_code ignored;
      if (walk->is_directory(ignored) && !walk->is_symlink(ignored)) {
        std::filesystem::permissions(walk->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Dir() const { return dir_; }
  // The directory as a string, without a trailing slash.
  std::string Name() const { return dir_.string(); }
  // The path of a name inside the directory.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

}  // namespace wortsieb::testing
