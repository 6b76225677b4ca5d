// The pattern syntax users write, as the expression the matcher runs.
// Rules are stored upper-cased, so a user who types \d, \w, \s or \b
// arrives here as \D, \W, \S or \B; these four are read as the classes the
// user wrote: digit, word character, white space, word boundary. Every
// other part of the syntax passes unchanged, including \\D (an escaped
// backslash, then the letter D) and whatever stands between \Q and \E.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

// The expression for the matcher; same length as the pattern.
std::string ExpressionFromPattern(std::string_view pattern);

}  // namespace wortsieb
