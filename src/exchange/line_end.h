// Where a line of an exchange file ends, the one rule every reader of
// exchange files follows: at CR LF, at LF, at a lone CR, or at the end of
// the file. A line's text is every byte up to its end (NUL and the DOS
// end-of-file byte 26 included) and never holds a CR or an LF; a final
// line end opens no further line.
#pragma once

#include <cstddef>
#include <string_view>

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
LineSplit SplitLine(std::string_view bytes);

// True when split ends the bytes with a CR: the byte after them, not yet
// read, decides whether the line ends at CR LF or at the CR alone.
inline bool LineEndMayGoOn(std::string_view bytes, const LineSplit& split) {
  return split.End == LineEnd::kCr && split.TextLength + 1 == bytes.size();
}

}  // namespace wortsieb
