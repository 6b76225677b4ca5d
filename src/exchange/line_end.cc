#include "exchange/line_end.h"

#include <bit>

#include "util/word_bytes.h"

namespace wortsieb {

LineSplit SplitLine(std::string_view bytes) {
  const char* const start = bytes.data();
  const size_t size = bytes.size();
  // One pass up to the first CR or LF, a block at a time.
  size_t at = 0;
  for (;; at += kBlockBytes) {
    if (at + kBlockBytes > size) {
      while (at < size && !IsLineEndByte(start[at])) ++at;
      break;
    }
    const uint32_t ends = BlockMatches(start + at, '\r', '\n');
    if (ends != 0) {
      at += static_cast<size_t>(std::countr_zero(ends));
      break;
    }
  }
  if (at == size) return {size, LineEnd::kNone};
  if (start[at] == '\n') return {at, LineEnd::kLf};
  return {at, at + 1 < size && start[at + 1] == '\n' ? LineEnd::kCrLf : LineEnd::kCr};
}

}  // namespace wortsieb
