// Whether every match of an expression (in the syntax the module runs, see
// pattern_syntax.h) is at least one character long. Then the first match
// of such an expression in a text is never empty, and knowing that it
// occurs at all tells that MatchPattern would count it.
//
// The answer is sure when it is true; false means "not known": the
// expression is empty or may match empty, or holds groups, alternatives,
// escapes, counted repetitions or classes of classes, which this reading
// leaves to the module.
#pragma once

#include <string_view>

namespace wortsieb {

bool EveryMatchIsNonEmpty(std::string_view expression);

}  // namespace wortsieb
