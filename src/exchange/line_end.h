// How a line of an exchange file ended. The reader treats CR LF, LF and a
// lone CR alike as line ends, so a line's text never holds a CR or an LF;
// the line end it reports lets a copying caller write the same bytes back.
#pragma once

#include <string_view>

namespace wortsieb {

enum class LineEnd {
  kCrLf,  // CR LF
  kLf,    // LF alone
  kCr,    // CR not followed by LF
  kNone,  // the file ended without a line end
};

// The bytes of a line end ("" for kNone).
std::string_view LineEndBytes(LineEnd end);

}  // namespace wortsieb
