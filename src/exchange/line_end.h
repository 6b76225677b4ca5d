// Where a line of an exchange file ends, the one rule every reader of
// exchange files follows: at CR LF, at LF, at a lone CR, or at the end of
// the file. A line's text is every byte up to its end (NUL and the DOS
// end-of-file byte 26 included) and never holds a CR or an LF; a final
// line end opens no further line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/word_bytes.h"

namespace wortsieb {

enum class LineEnd {
  kCrLf,  // CR LF
  kLf,    // LF alone
  kCr,    // CR not followed by LF
  kNone,  // the file ended without a line end
};

// The bytes of a line end ("" for kNone).
constexpr std::string_view LineEndBytes(LineEnd end) {
  switch (end) {
    case LineEnd::kCrLf: return "\r\n";
    case LineEnd::kLf: return "\n";
    case LineEnd::kCr: return "\r";
    case LineEnd::kNone: break;
  }
  return "";
}

// CR and LF end lines; no other byte does.
constexpr bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// The first line of some bytes of a file: its text, then its end.
struct LineSplit {
  size_t TextLength = 0;
  LineEnd End = LineEnd::kNone;

  // Text and line end together.
  size_t Length() const { return TextLength + LineEndBytes(End).size(); }
};

// Splits off the first line of bytes. Bytes without a CR or an LF are all
// text (kNone). A CR that is the last byte counts as a lone CR; a reader
// whose bytes stop before the file does checks LineEndMayGoOn first. The
// cost grows with the line, not with the bytes behind it.
inline LineSplit SplitLine(std::string_view bytes) {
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

// Calls visit(start) for the start of every line of bytes but the first,
// in order: the place behind each line end that opens a further line.
// The bytes are looked at once, a block at a time, however short the
// lines.
template <class Visitor>
void ForEachLineStart(std::string_view bytes, Visitor&& visit) {
  const char* const start = bytes.data();
  const size_t size = bytes.size();
  auto seen = [&](size_t at) {
    // A CR right before an LF is not the end of its line; the LF is.
    if (start[at] == '\r' && at + 1 < size && start[at + 1] == '\n') return;
    if (at + 1 < size) visit(at + 1);
  };
  size_t at = 0;
  for (; at + kBlockBytes <= size; at += kBlockBytes) {
    for (uint32_t ends = BlockMatches(start + at, '\r', '\n'); ends != 0; ends &= ends - 1) {
      seen(at + static_cast<size_t>(std::countr_zero(ends)));
    }
  }
  for (; at < size; ++at) {
    if (IsLineEndByte(start[at])) seen(at);
  }
}

// True when split ends the bytes with a CR: the byte after them, not yet
// read, decides whether the line ends at CR LF or at the CR alone.
inline bool LineEndMayGoOn(std::string_view bytes, const LineSplit& split) {
  return split.End == LineEnd::kCr && split.TextLength + 1 == bytes.size();
}

}  // namespace wortsieb
