// PendingLines: console lines that tell of changes not yet in the table,
// kept in the order told until the job knows whether the changes stay.
// HandOver writes them to the console as if each had been written when it
// was told; Drop forgets them (the changes were taken back). Any bytes may
// stand in a line. The first kPlainPending bytes of lines are kept as they
// are, the rest packed (HeldLines): lines that tell of one change after
// another look alike, and a long batch keeps them in a fraction of their
// bytes. The room stays taken when the lines are handed over or dropped,
// for the next lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/held_lines.h"

namespace wortsieb {

// Most batches never pass it; packing takes some time for every line and
// spares room only where many lines are kept.
inline constexpr size_t kPlainPending = size_t{2} << 20;

class PendingLines {
 public:
  void Add(std::string_view line);

  // The room the lines take, each counted with the CR LF the console ends
  // it with (0 when none is pending).
  size_t Bytes() const { return PlainBytes() + packed_.Bytes(); }
  bool Empty() const { return ends_.empty() && packed_.Empty(); }

  // Makes room for that many bytes of lines at once, so that a long batch
  // neither copies its lines as they grow nor needs twice their room for a
  // moment while it does.
  void Reserve(size_t bytes);

  // Every line to the console, in order; then none is pending.
  void HandOver();
  void Drop();

 private:
  size_t PlainBytes() const { return text_.size() + 2 * ends_.size(); }

  std::string text_;            // the lines kept as they are, one after another
  std::vector<uint32_t> ends_;  // where each of them ends in text_
  bool packing_ = false;        // lines go into packed_ from now on
  HeldLines packed_;
  std::string out_;  // a packed line as it is handed over
};

}  // namespace wortsieb
