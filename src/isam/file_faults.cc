// Compiled into the fault-test program only (see file_faults.h); empty in
// every other build.
#ifdef WORTSIEB_FAULT_INJECTION

#include "isam/file_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace wortsieb {
namespace {

constexpr int kPoints = 4;
// Must keep the order of FaultPoint, whose values index this array and Plan::Counts.
const char* const kPointNames[kPoints] = {"write", "rename", "close", "sync"};
// The slot after the four points, which is why Counts has kPoints + 1 elements.
constexpr int kAny = kPoints;

struct Plan {
  int Point = -1;  // 0..3, kAny, or -1 for none
  int64_t Nth = 0;
  int Error = 0;
  bool Sticky = false;
  const char* FiredFile = nullptr;
  const char* CountsFile = nullptr;
  int64_t Counts[kPoints + 1] = {};
};

// The error "KILL" kills the process before the call: a crash at exactly
// that point, with everything before it written.
constexpr int kKill = -1;

// An unknown or empty name falls back to EIO, so "write:3" alone makes the third write fail with
// EIO.
int ErrorNamed(const std::string& name) {
  if (name == "KILL") return kKill;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EIO") return EIO;
  if (name == "EDQUOT") return EDQUOT;
  return EIO;
}

Plan ReadPlan() {
  Plan plan;
  plan.FiredFile = std::getenv("WORTSIEB_FAULT_FIRED");
  plan.CountsFile = std::getenv("WORTSIEB_FAULT_COUNTS");
  const char* text = std::getenv("WORTSIEB_FAULT");
  if (text == nullptr) return plan;
  std::string fields[4];
  int field = 0;
  // Stops at the fourth colon, which keeps the index within fields.
  for (const char* p = text; *p != '\0' && field < 4; ++p) {
    if (*p == ':') {
      ++field;
    } else {
      fields[field].push_back(*p);
    }
  }
  for (int i = 0; i < kPoints; ++i) {
    if (fields[0] == kPointNames[i]) plan.Point = i;
  }
  if (fields[0] == "any") plan.Point = kAny;
  plan.Nth = std::strtoll(fields[1].c_str(), nullptr, 10);
  plan.Error = ErrorNamed(fields[2]);
  plan.Sticky = fields[3] == "sticky";
  // A missing or unreadable count parses as 0 and switches the plan off.
  if (plan.Nth < 1) plan.Point = -1;
  return plan;
}

Plan& ThePlan() {
  static Plan plan = ReadPlan();
  return plan;
}

// Plain system calls: these files are not the engine's and must not be
// counted.
void WriteWhole(const char* path, const std::string& text, bool append) {
  // Keeps the bookkeeping from changing the errno that the surrounding file code may still read.
  const int saved = errno;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd >= 0) {
    const ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
  }
  errno = saved;
}

void WriteCounts(const Plan& plan) {
  std::string text;
  for (int i = 0; i < kPoints; ++i) {
    text += std::string(kPointNames[i]) + " " + std::to_string(plan.Counts[i]) + "\n";
  }
  text += "any " + std::to_string(plan.Counts[kAny]) + "\n";
  WriteWhole(plan.CountsFile, text, false);
}

}  // namespace

int InjectedFault(FaultPoint point) {
  Plan& plan = ThePlan();
  const int index = static_cast<int>(point);
  // Counted before the plan is looked at, so the totals are right in a run without one.
  const int64_t own = ++plan.Counts[index];
  const int64_t any = ++plan.Counts[kAny];
  if (plan.CountsFile != nullptr && (point == FaultPoint::kClose || point == FaultPoint::kRename)) {
    WriteCounts(plan);
  }
  if (plan.Point < 0) return 0;
  // With "any:3", the uses write, close, write fire at the second write; with "write:3" they do
  // not fire, and a use of another point yields 0.
  const int64_t count = plan.Point == kAny ? any : (plan.Point == index ? own : 0);
  // For Nth 17, use 16 passes, 17 fires, and 18 fires only when sticky.
  if (count == 0 || count < plan.Nth || (count > plan.Nth && !plan.Sticky)) return 0;
  // Has to come before the kill, since nothing runs after SIGKILL.
  if (plan.FiredFile != nullptr) {
    WriteWhole(plan.FiredFile,
               std::string(kPointNames[index]) + " " + std::to_string(count) + " " +
                   (plan.Error == kKill ? "killed" : std::strerror(plan.Error)) + "\n",
               true);
  }
  if (plan.Error == kKill) ::kill(::getpid(), SIGKILL);
  return plan.Error;
}

}  // namespace wortsieb

#endif  // WORTSIEB_FAULT_INJECTION
