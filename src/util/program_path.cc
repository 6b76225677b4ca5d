/*
 * Turns argument 0 into a path by one of three routes, chosen by whether and where it holds a "/",
 * and accepts a candidate only when a regular file is there. When the route finds nothing, the
 * /proc link is read, and the bare argument is the last resort. SplitPath stands apart and works
 * on the text alone, without asking the file system.
 */
#include "util/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace wortsieb {
namespace {

bool IsRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, while a directory of the
  // right name does not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string WorkingDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // Only ERANGE means that a larger buffer can help. Other errors, or a buffer already beyond 1
    // MiB, give an empty string.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Drops "." components and doubled separators; ".." stays, since a
// symbolic link before it would make dropping it name another file.
std::string WithoutDotComponents(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    const std::string_view part(path.data() + i, next - i);
    // Each part kept brings its own leading "/", so "/opt//./w" becomes "/opt/w" and a trailing
    // "/" disappears.
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = next + 1;
  }
  return out.empty() ? "/" : out;
}

std::string SelfExe() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long target without an error and adds no final NUL. A count equal to the
    // buffer size may thus be a cut path, and only a smaller one proves that the path is whole.
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    if (buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ResolveProgramPath(std::string_view argument0) {
  std::string arg(argument0);
  if (!arg.empty() && arg.front() == '/') {
    if (IsRegularFile(arg)) return arg;
  } else if (arg.find('/') != std::string::npos) {
    const std::string cwd = WorkingDirectory();
    if (!cwd.empty()) {
      std::string joined = WithoutDotComponents(Join(cwd, arg));
      if (IsRegularFile(joined)) return joined;
    }
  } else if (!arg.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (true) {
      const size_t colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      // An empty entry, as between the colons of "/bin::/usr/bin", stands for the working
      // directory.
      if (dir.empty()) dir = ".";
      std::string candidate = Join(dir, arg);
      if (IsRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
        if (candidate.front() != '/') candidate = Join(WorkingDirectory(), candidate);
        return WithoutDotComponents(candidate);
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  std::string self = SelfExe();
  if (!self.empty()) return self;
  return arg;
}

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  parts.Dir = std::string(path.substr(0, name_start));
  const std::string_view file = path.substr(name_start);
  const size_t dot = file.rfind('.');
  // For "/a/b.tar.gz" the parts are "/a/", "b.tar" and ".gz".
  if (dot == std::string_view::npos || dot == 0) {
    parts.Name = std::string(file);
  } else {
    parts.Name = std::string(file.substr(0, dot));
    parts.Ext = std::string(file.substr(dot));
  }
  return parts;
}

}  // namespace wortsieb
