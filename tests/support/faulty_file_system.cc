/*
 * Passes file calls on to PosixFileSystem and makes chosen ones fail, or kills the process at
 * them, so that tests can see what a program leaves behind. A plan read from the environment names
 * the kind of call, which occurrence to hit and the error. Open decides by file name whether a
 * descriptor is watched; later calls on a watched descriptor go through Fault, which counts them
 * and returns 0 or the error to report. One mutex guards the counts, the fired flag and the set of
 * watched descriptors.
 */
#include "support/faulty_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wortsieb::testing {
namespace {

// The order must be that of the FaultPoint values: FromEnvironment turns an index into a point,
// and Fault turns a point back into an index. The words are also those of the plan text and the
// files written.
constexpr const char* kPointNames[FaultyFileSystem::kPoints] = {"write", "rename", "close", "sync",
                                                                "open",  "read",   "unlink"};
// The slot behind the last point in counts_ holds the combined count.
constexpr int kAny = FaultyFileSystem::kPoints;

// Opens, reads and unlinks have only their own counts. For an open, a write, a read and a sync the
// combined count is 2.
bool CountsInAny(FaultPoint point) {
  return point == FaultPoint::kWrite || point == FaultPoint::kRename ||
         point == FaultPoint::kClose || point == FaultPoint::kSync;
}

// An empty or unknown name gives EIO.
int ErrorNamed(const std::string& name) {
  if (name == "KILL") return FaultPlan::kKill;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EIO") return EIO;
  if (name == "EDQUOT") return EDQUOT;
  return EIO;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Empty fields are kept, since the plan text is read by position: "write::EIO" gives "write", ""
// and "EIO". Empty text gives one empty field.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    fields.push_back(text.substr(start, end - start));
  fields.push_back(text.substr(start));
  return fields;
}

// Plain system calls: these files are the test's, not the program's.
void WriteWhole(const std::string& path, const std::string& text, bool append) {
  // The bookkeeping must not disturb the errno that the caller of a file operation reads.
  const int saved = errno;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd >= 0) {
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  }
  errno = saved;
}

// Sets errno as the last step, so an error from a partial write made just before is overwritten.
int Failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

// The plan text is point:occurrence:error:sticky. "write:3:ENOSPC:sticky" fails every watched
// write from the third on; "rename:1" fails the first rename with EIO, once.
FaultPlan FaultPlan::FromEnvironment() {
  FaultPlan plan;
  plan.FiredFile = Environment("WORTSIEB_FAULT_FIRED");
  plan.CountsFile = Environment("WORTSIEB_FAULT_COUNTS");
  const std::string files = Environment("WORTSIEB_FAULT_FILES");
  if (!files.empty()) plan.Files = Split(files, ',');
  const std::string text = Environment("WORTSIEB_FAULT");
  // File names and the counts file are already set here, so a run without a fault still counts its
  // calls.
  if (text.empty()) return plan;
  std::vector<std::string> fields = Split(text, ':');
  // Missing fields become empty ones, so the reads of fields 1 to 3 stay in range.
  fields.resize(std::max<size_t>(fields.size(), 4));
  for (int i = 0; i < FaultyFileSystem::kPoints; ++i) {
    if (fields[0] == kPointNames[i]) {
      plan.Point = static_cast<FaultPoint>(i);
      plan.Armed = true;
    }
  }
  if (fields[0] == "any") plan.Armed = plan.Any = true;
  plan.Nth = std::strtoll(fields[1].c_str(), nullptr, 10);
  plan.Error = ErrorNamed(fields[2]);
  plan.Sticky = fields[3] == "sticky";
  // Occurrences count from 1; a missing or non-numeric number reads as 0 and disarms the plan.
  if (plan.Nth < 1) plan.Armed = false;
  return plan;
}

int64_t FaultyFileSystem::Count(FaultPoint point) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_[static_cast<int>(point)];
}

bool FaultyFileSystem::Fired() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fired_;
}

// Matches the last path component against prefixes. With "WORTSIEB,!WORTSIEB.SAV", WORTSIEB.DAT is
// watched, WORTSIEB.SAV and OTHER.DAT are not; with "!WORTSIEB.SAV" alone, all but that prefix is
// watched.
bool FaultyFileSystem::Watches(const char* path) const {
  if (plan_.Files.empty()) return true;
  const char* slash = std::strrchr(path, '/');
  const std::string name = slash != nullptr ? slash + 1 : path;
  bool named = false;
  bool only_exceptions = true;
  for (const std::string& prefix : plan_.Files) {
    if (prefix.starts_with('!')) {
      // An exception wins wherever it stands in the list, even after a prefix that matched.
      if (name.starts_with(std::string_view(prefix).substr(1))) return false;
    } else {
      only_exceptions = false;
      named = named || name.starts_with(prefix);
    }
  }
  return named || only_exceptions;
}

// The lock is released on return, before the caller enters Fault, which takes the same mutex.
bool FaultyFileSystem::Watched(int fd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return watched_.contains(fd);
}

// Counts the call first, armed or not, then returns the error to report or 0 to let the call go
// ahead.
int FaultyFileSystem::Fault(FaultPoint point) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int index = static_cast<int>(point);
  const int64_t own = ++counts_[index];
  const int64_t any = CountsInAny(point) ? ++counts_[kAny] : 0;
  // Comes before any fault, so a process killed at this call has its counts on file.
  if (point == FaultPoint::kClose || point == FaultPoint::kRename) WriteCounts();
  if (!plan_.Armed) return 0;
  // Zero means the plan does not concern this call. With Nth 3, calls 1 and 2 pass and call 3
  // fails; call 4 fails only if the plan is sticky.
  const int64_t count = plan_.Any ? any : (plan_.Point == point ? own : 0);
  if (count == 0 || count < plan_.Nth || (count > plan_.Nth && !plan_.Sticky)) return 0;
  fired_ = true;
  // Written before the kill, after which nothing more can run. The line reads, for example, "write
  // 3 killed".
  if (!plan_.FiredFile.empty()) {
    WriteWhole(plan_.FiredFile,
               std::string(kPointNames[index]) + " " + std::to_string(count) + " " +
                   (plan_.Error == FaultPlan::kKill ? "killed" : std::strerror(plan_.Error)) + "\n",
               true);
  }
  if (plan_.Error == FaultPlan::kKill) ::kill(::getpid(), SIGKILL);
  return plan_.Error;
}

// Reads counts_ without locking: the caller, Fault, holds the mutex. Each call replaces the file
// with the newest totals.
void FaultyFileSystem::WriteCounts() const {
  if (plan_.CountsFile.empty()) return;
  std::string text;
  for (int i = 0; i < kPoints; ++i) {
    text += std::string(kPointNames[i]) + " " + std::to_string(counts_[i]) + "\n";
  }
  text += "any " + std::to_string(counts_[kAny]) + "\n";
  WriteWhole(plan_.CountsFile, text, false);
}

int FaultyFileSystem::Open(const char* path, int flags, mode_t mode) {
  const bool watch = Watches(path);
  if (watch) {
    if (const int error = Fault(FaultPoint::kOpen)) return Failed(error);
  }
  const int fd = PosixFileSystem::Open(path, flags, mode);
  if (fd >= 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Descriptor numbers are reused, so an unwatched file must also clear an entry left under its
    // number.
    if (watch) {
      watched_.insert(fd);
    } else {
      watched_.erase(fd);
    }
  }
  return fd;
}

ssize_t FaultyFileSystem::Read(int fd, void* buffer, size_t size) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kRead)) return Failed(error);
  }
  return PosixFileSystem::Read(fd, buffer, size);
}

ssize_t FaultyFileSystem::ReadAt(int fd, void* buffer, size_t size, off_t position) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kRead)) return Failed(error);
  }
  return PosixFileSystem::ReadAt(fd, buffer, size, position);
}

ssize_t FaultyFileSystem::Write(int fd, const void* data, size_t size) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kWrite)) {
      // A full disk can take part of the data: of 7 bytes 3 are written, yet the call reports
      // failure. Other errors write nothing.
      if (error == ENOSPC && size > 1) (void)PosixFileSystem::Write(fd, data, size / 2);
      return Failed(error);
    }
  }
  return PosixFileSystem::Write(fd, data, size);
}

ssize_t FaultyFileSystem::WriteGathered(int fd, const iovec* pieces, int count) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kWrite)) {
      if (error == ENOSPC) {
        // The first half of the bytes, cut out of the pieces.
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
        std::vector<iovec> half;
        // Takes whole pieces until the half is used up and shortens the last: pieces of 4 and 10
        // bytes make 14, so 4 and 3 are written.
        for (size_t left = total / 2, i = 0; left > 0 && i < static_cast<size_t>(count); ++i) {
          half.push_back(iovec{pieces[i].iov_base, std::min(left, pieces[i].iov_len)});
          left -= half.back().iov_len;
        }
        // A total of 0 or 1 byte leaves nothing to write.
        if (!half.empty()) {
          (void)PosixFileSystem::WriteGathered(fd, half.data(), static_cast<int>(half.size()));
        }
      }
      return Failed(error);
    }
  }
  return PosixFileSystem::WriteGathered(fd, pieces, count);
}

ssize_t FaultyFileSystem::WriteAt(int fd, const void* data, size_t size, off_t position) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kWrite)) {
      if (error == ENOSPC && size > 1) (void)PosixFileSystem::WriteAt(fd, data, size / 2, position);
      return Failed(error);
    }
  }
  return PosixFileSystem::WriteAt(fd, data, size, position);
}

// Counts as a write, so a write plan can hit it too.
int FaultyFileSystem::Truncate(int fd, off_t length) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kWrite)) return Failed(error);
  }
  return PosixFileSystem::Truncate(fd, length);
}

int FaultyFileSystem::Sync(int fd) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kSync)) return Failed(error);
  }
  return PosixFileSystem::Sync(fd);
}

int FaultyFileSystem::SyncData(int fd) {
  if (Watched(fd)) {
    if (const int error = Fault(FaultPoint::kSync)) return Failed(error);
  }
  return PosixFileSystem::SyncData(fd);
}

int FaultyFileSystem::Rename(const char* from, const char* to) {
  // Either name is enough, and the call counts once even if both match.
  if (Watches(from) || Watches(to)) {
    if (const int error = Fault(FaultPoint::kRename)) return Failed(error);
  }
  return PosixFileSystem::Rename(from, to);
}

// Shares the count and the faults of rename.
int FaultyFileSystem::Link(const char* from, const char* to) {
  if (Watches(from) || Watches(to)) {
    if (const int error = Fault(FaultPoint::kRename)) return Failed(error);
  }
  return PosixFileSystem::Link(from, to);
}

int FaultyFileSystem::Unlink(const char* path) {
  if (Watches(path)) {
    if (const int error = Fault(FaultPoint::kUnlink)) return Failed(error);
  }
  return PosixFileSystem::Unlink(path);
}

int FaultyFileSystem::Close(int fd) {
  bool watched = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out before the real close: afterwards another thread's Open could get the same number,
    // and its new entry would be lost.
    watched = watched_.erase(fd) != 0;
  }
  const int error = watched ? Fault(FaultPoint::kClose) : 0;
  // The descriptor is closed even when a failure is reported, so a fault leaks none.
  const int result = PosixFileSystem::Close(fd);
  return error != 0 ? Failed(error) : result;
}

// Stores into mapped memory bypass Write, so they are counted here as writes. The error itself is
// returned, not -1 with errno.
int FaultyFileSystem::BeforeMappedStore(int fd) {
  return Watched(fd) ? Fault(FaultPoint::kWrite) : 0;
}

}  // namespace wortsieb::testing
