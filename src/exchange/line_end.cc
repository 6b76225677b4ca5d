#include "exchange/line_end.h"

#include <cstring>

namespace wortsieb {

LineSplit SplitLine(std::string_view bytes) {
  const char* start = bytes.data();
  const size_t size = bytes.size();
  // The bytes are searched in growing windows, so that a file of lone CRs
  // (no LF to find) is not searched to its end for every line.
  size_t from = 0;
  size_t window = 256;
  while (from < size) {
    const size_t to = size - from > window ? from + window : size;
    const void* lf = std::memchr(start + from, '\n', to - from);
    const size_t stop =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : to;
    const void* cr = std::memchr(start + from, '\r', stop - from);
    if (cr != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - start);
      return {at, at + 1 < size && start[at + 1] == '\n' ? LineEnd::kCrLf : LineEnd::kCr};
    }
    if (lf != nullptr) return {stop, LineEnd::kLf};
    from = to;
    window *= 2;
  }
  return {size, LineEnd::kNone};
}

}  // namespace wortsieb
