// HeldLines: console lines that are held back for a long stretch, kept in
// a compact form until they are put out, byte for byte as they were
// written. Held lines tell of one change after another and look alike: a
// line keeps only what differs from the start of the line before it, and
// a run of blanks takes two bytes. Any bytes may stand in a line, CR, LF
// and NUL included; the line end CR LF is added when the lines are put out.
// The room stays taken when the lines are put out or dropped, for the
// next stretch of held lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wortsieb {

class HeldLines {
 public:
  // Appends text to the line in hand.
  void Append(std::string_view text) { open_.append(text); }
  // Appends text to the line in hand and ends the line.
  void AppendLine(std::string_view text);

  // The room the held lines take (the line in hand included).
  size_t Bytes() const { return packed_.size() + open_.size(); }
  bool Empty() const { return packed_.empty() && open_.empty(); }
  // Room for that many more bytes of packed lines.
  void Reserve(size_t bytes) { packed_.reserve(packed_.size() + bytes); }

  // Drops every held line.
  void Clear();

  // Appends every held line to out as it was written, each ended by CR LF,
  // and then the line in hand without an end; hands out to put_out (which
  // empties it) whenever it has grown to piece bytes at the end of a line.
  // Afterwards nothing is held.
  void PutOut(std::string& out, size_t piece, void (*put_out)(std::string&));

 private:
  void Pack(std::string_view line);

  std::string packed_;  // the ended lines, packed
  std::string open_;    // the line in hand, as written
  std::string last_;    // the last line packed, as written
};

}  // namespace wortsieb
