// LineWalk follows the lines of bytes that arrive in chunks (a piece too
// long to hold, handed out by the piece reader), with the line rule of
// line_end.h, also where a chunk ends inside a line or between the CR and
// the LF of a line end. For each chunk it reports, in order:
//   Begin(first_byte)   a line begins (with this byte);
//   Bytes(bytes)        bytes of the current line, its line end included;
//   End()               the current line has ended.
// A CR that ends a chunk ends its line at once; an LF that opens the next
// chunk is then still that line's, and is reported as Tail(bytes).
#pragma once

#include <cstdint>
#include <string_view>

#include "exchange/line_end.h"

namespace wortsieb {

class LineWalk {
 public:
  template <class Visitor>
  void Feed(std::string_view chunk, Visitor& visitor) {
    size_t i = 0;
    if (lf_may_follow_) {
      lf_may_follow_ = false;
      if (!chunk.empty() && chunk[0] == '\n') {
        visitor.Tail(chunk.substr(0, 1));
        i = 1;
      }
    }
    while (i < chunk.size()) {
      const std::string_view rest = chunk.substr(i);
      if (at_start_) {
        visitor.Begin(rest[0]);
        at_start_ = false;
      }
      const LineSplit split = SplitLine(rest);
      if (split.End == LineEnd::kNone) {
        visitor.Bytes(rest);
        return;
      }
      visitor.Bytes(rest.substr(0, split.Length()));
      visitor.End();
      ++lines_ended_;
      at_start_ = true;
      lf_may_follow_ = LineEndMayGoOn(rest, split);
      i += split.Length();
    }
  }

  // True when the last line fed has not ended (the bytes stopped in it).
  bool InLine() const { return !at_start_; }
  uint64_t LinesEnded() const { return lines_ended_; }

 private:
  bool at_start_ = true;
  bool lf_may_follow_ = false;
  uint64_t lines_ended_ = 0;
};

}  // namespace wortsieb
