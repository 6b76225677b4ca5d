// IsPatternOperator: whether a byte means more than itself in a rule's
// pattern (one of \ ^ $ . | ? * + ( ) [ ] { }). A pattern without any of
// them is plain text. The test runs for each character of every stored
// pattern, so it reads a table made once at compile time. Beside it the
// two small readings of a pattern's syntax that the looks into patterns
// share: a repetition operator, and where a bracket class ends.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace wortsieb {

namespace pattern_operator_detail {

inline constexpr std::string_view kOperators = "\\^$.|?*+()[]{}";

inline constexpr std::array<bool, 256> kIsOperator = [] {
  std::array<bool, 256> table{};
  for (const char c : kOperators) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

}  // namespace pattern_operator_detail

inline bool IsPatternOperator(char c) {
  return pattern_operator_detail::kIsOperator[static_cast<unsigned char>(c)];
}

inline bool IsRepetition(char c) { return c == '*' || c == '+' || c == '?'; }

// Where the bracket class that opens at expression[open] ends (its "]");
// npos when it does not end, or holds a "[" (a named class), which is left
// alone.
inline size_t ClassEnd(std::string_view expression, size_t open) {
  size_t i = open + 1;
  if (i < expression.size() && expression[i] == '^') ++i;
  if (i < expression.size() && expression[i] == ']') ++i;  // a member, not the end
  for (; i < expression.size(); ++i) {
    if (expression[i] == ']') return i;
    if (expression[i] == '[') return std::string_view::npos;
  }
  return std::string_view::npos;
}

}  // namespace wortsieb
