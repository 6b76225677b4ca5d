// IsPatternOperator: whether a byte means more than itself in a rule's
// pattern (one of \ ^ $ . | ? * + ( ) [ ] { }). A pattern without any of
// them is plain text. The test runs for each character of every stored
// pattern, so it reads a table made once at compile time.
#pragma once

#include <array>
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

}  // namespace wortsieb
