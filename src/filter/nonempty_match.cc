#include "filter/nonempty_match.h"

#include "filter/pattern_operator.h"

namespace wortsieb {

bool EveryMatchIsNonEmpty(std::string_view expression) {
  // What may change the reading of the rest is left to the module.
  if (expression.find_first_of("\\()|{") != std::string_view::npos) return false;
  bool consumes = false;  // an atom that every match must take
  size_t i = 0;
  while (i < expression.size()) {
    const char c = expression[i];
    if (IsRepetition(c)) return false;  // nothing to repeat
    bool width = true;                  // the atom takes one character
    if (c == '^' || c == '$') {
      width = false;
      ++i;
    } else if (c == '[') {
      const size_t end = ClassEnd(expression, i);
      if (end == std::string_view::npos) return false;
      i = end + 1;
    } else {
      ++i;  // ".", or a character that stands for itself
    }
    bool optional = false;
    if (i < expression.size() && IsRepetition(expression[i])) {
      if (!width) return false;
      optional = expression[i] != '+';
      ++i;
      if (i < expression.size() && expression[i] == '?') ++i;  // the same, not greedy
      if (i < expression.size() && IsRepetition(expression[i])) return false;
    }
    if (width && !optional) consumes = true;
  }
  return consumes;
}

}  // namespace wortsieb
