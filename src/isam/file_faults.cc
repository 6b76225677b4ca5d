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
const char* const kPointNames[kPoints] = {"write", "rename", "close", "sync"};
constexpr int kAny = kPoints;

struct Plan {
  int point = -1;  // 0..3, kAny, or -1 for none
  int64_t nth = 0;
  int error = 0;
  bool sticky = false;
  const char* fired_file = nullptr;
  const char* counts_file = nullptr;
  int64_t counts[kPoints + 1] = {};
};

// The error "KILL" kills the process before the call: a crash at exactly
// that point, with everything before it written.
constexpr int kKill = -1;

int ErrorNamed(const std::string& name) {
  if (name == "KILL") return kKill;
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EIO") return EIO;
  if (name == "EDQUOT") return EDQUOT;
  return EIO;
}

Plan ReadPlan() {
  Plan plan;
  plan.fired_file = std::getenv("WORTSIEB_FAULT_FIRED");
  plan.counts_file = std::getenv("WORTSIEB_FAULT_COUNTS");
  const char* text = std::getenv("WORTSIEB_FAULT");
  if (text == nullptr) return plan;
  std::string fields[4];
  int field = 0;
  for (const char* p = text; *p != '\0' && field < 4; ++p) {
    if (*p == ':') {
      ++field;
    } else {
      fields[field].push_back(*p);
    }
  }
  for (int i = 0; i < kPoints; ++i) {
    if (fields[0] == kPointNames[i]) plan.point = i;
  }
  if (fields[0] == "any") plan.point = kAny;
  plan.nth = std::strtoll(fields[1].c_str(), nullptr, 10);
  plan.error = ErrorNamed(fields[2]);
  plan.sticky = fields[3] == "sticky";
  if (plan.nth < 1) plan.point = -1;
  return plan;
}

Plan& ThePlan() {
  static Plan plan = ReadPlan();
  return plan;
}

// Plain system calls: these files are not the engine's and must not be
// counted.
void WriteWhole(const char* path, const std::string& text, bool append) {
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
    text += std::string(kPointNames[i]) + " " + std::to_string(plan.counts[i]) + "\n";
  }
  text += "any " + std::to_string(plan.counts[kAny]) + "\n";
  WriteWhole(plan.counts_file, text, false);
}

}  // namespace

int InjectedFault(FaultPoint point) {
  Plan& plan = ThePlan();
  const int index = static_cast<int>(point);
  const int64_t own = ++plan.counts[index];
  const int64_t any = ++plan.counts[kAny];
  if (plan.counts_file != nullptr && (point == FaultPoint::kClose || point == FaultPoint::kRename)) {
    WriteCounts(plan);
  }
  if (plan.point < 0) return 0;
  const int64_t count = plan.point == kAny ? any : (plan.point == index ? own : 0);
  if (count == 0 || count < plan.nth || (count > plan.nth && !plan.sticky)) return 0;
  if (plan.fired_file != nullptr) {
    WriteWhole(plan.fired_file,
               std::string(kPointNames[index]) + " " + std::to_string(count) + " " +
                   (plan.error == kKill ? "killed" : std::strerror(plan.error)) + "\n",
               true);
  }
  if (plan.error == kKill) ::kill(::getpid(), SIGKILL);
  return plan.error;
}

}  // namespace wortsieb

#endif  // WORTSIEB_FAULT_INJECTION
