#include "filter/pattern_syntax.h"

namespace wortsieb {
namespace {

// The escape letter the user wrote, for an escape letter as stored.
char UserEscape(char stored, bool in_class) {
  switch (stored) {
    case 'D': return 'd';
    case 'W': return 'w';
    case 'S': return 's';
    case 'B': return in_class ? 'B' : 'b';  // no boundary inside a class either way
    default: return stored;
  }
}

}  // namespace

std::string ExpressionFromPattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  const size_t n = pattern.size();
  bool in_class = false;
  size_t i = 0;
  while (i < n) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < n) {
      const char escaped = pattern[i + 1];
      if (escaped == 'Q' && !in_class) {
        // Literal text up to \E (or the end): copied as it stands.
        const size_t end = pattern.find("\\E", i + 2);
        const size_t stop = end == std::string_view::npos ? n : end + 2;
        out.append(pattern.substr(i, stop - i));
        i = stop;
        continue;
      }
      out += '\\';
      out += UserEscape(escaped, in_class);
      i += 2;
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      ++i;
      // A "]" first in the class (after an optional "^") is a member.
      if (i < n && pattern[i] == '^') out += pattern[i++];
      if (i < n && pattern[i] == ']') out += pattern[i++];
      continue;
    }
    if (in_class && c == '[' && i + 1 < n && pattern[i + 1] == ':') {
      const size_t end = pattern.find(":]", i + 2);
      if (end != std::string_view::npos) {
        out.append(pattern.substr(i, end + 2 - i));
        i = end + 2;
        continue;
      }
    }
    if (in_class && c == ']') in_class = false;
    out += c;
    ++i;
  }
  return out;
}

}  // namespace wortsieb
