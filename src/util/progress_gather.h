// When texts shown in place (a count rewritten on one line) that are
// gathered for a file or a pipe go out: at the latest kProgressEvery after
// the first of them was gathered, or as soon as kProgressBytes of them
// wait. It only decides; the console keeps the bytes and writes them. The
// time is that of the system's coarse monotonic clock, read at every text:
// a text that comes later than kProgressEvery after the first waiting one
// takes them all out with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wortsieb {

inline constexpr int64_t kProgressEveryMs = 100;
// One write that a pipe takes all or nothing, less room for the last text.
inline constexpr size_t kProgressBytes = 4096 - 64;

class ProgressGather {
 public:
  // Notes a text of `size` bytes gathered; true when the texts that wait,
  // this one included, are to go out now.
  bool Gathered(size_t size);
  // They went out (with whatever else was written).
  void WentOut() { waiting_ = 0; }
  bool Waiting() const { return waiting_ > 0; }

 private:
  size_t waiting_ = 0;    // bytes gathered since the last write
  int64_t first_ns_ = 0;  // when the first of them was gathered
};

}  // namespace wortsieb
