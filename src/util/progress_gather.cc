#include "util/progress_gather.h"

#include <time.h>

namespace wortsieb {

namespace {

constexpr int64_t kNsPerMs = 1000000;

int64_t CoarseNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 * kNsPerMs + now.tv_nsec;
}

// The coarse clock moves in ticks: a wait read as this much short of the
// bound may already have reached it.
int64_t TickNs() {
  static const int64_t tick = [] {
    timespec resolution{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) return 10 * kNsPerMs;
    return static_cast<int64_t>(resolution.tv_sec) * 1000 * kNsPerMs + resolution.tv_nsec;
  }();
  return tick;
}

}  // namespace

bool ProgressGather::Gathered(size_t size) {
  const int64_t now = CoarseNowNs();
  if (waiting_ == 0) first_ns_ = now;
  waiting_ += size;
  return waiting_ >= kProgressBytes || now - first_ns_ + TickNs() >= kProgressEveryMs * kNsPerMs;
}

}  // namespace wortsieb
