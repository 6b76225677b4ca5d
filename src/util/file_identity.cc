/*
 * Compares two paths by what stat finds, and falls back to comparing resolved directory and name
 * when stat fails for both.
 */
#include "util/file_identity.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "util/program_path.h"

namespace wortsieb {
namespace {

// The directory resolved through its links, then the name; empty when the
// directory cannot be resolved.
std::string PlaceOf(const std::string& path) {
  const PathParts parts = SplitPath(path);
  const std::string dir = parts.Dir.empty() ? "." : parts.Dir;
  // realpath allocates the result with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(dir.c_str(), nullptr), &::free);
  if (!resolved) return std::string();
  return std::string(resolved.get()) + "/" + parts.Name + parts.Ext;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists && b_exists) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (a_exists || b_exists) return false;
  const std::string place = PlaceOf(a);
  // Without the check for empty, two paths whose directories both fail to resolve would count as
  // the same file.
  return !place.empty() && place == PlaceOf(b);
}

}  // namespace wortsieb
