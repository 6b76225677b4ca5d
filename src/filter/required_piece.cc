#include "filter/required_piece.h"

#include "filter/pattern_operator.h"

namespace wortsieb {

std::string RequiredPiece(std::string_view expression) {
  if (expression.find_first_of("\\()|{}") != std::string_view::npos) return {};
  std::string best;
  std::string run;  // the characters taken once each, in a row, up to here
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  size_t i = 0;
  while (i < expression.size()) {
    const char c = expression[i];
    if (IsRepetition(c)) return {};  // nothing to repeat: left to the module
    const bool character = !IsPatternOperator(c);
    if (c == '[') {
      const size_t end = ClassEnd(expression, i);
      if (end == std::string_view::npos) return {};
      i = end + 1;
    } else {
      ++i;  // a character, ".", "^" or "$"
    }
    // The repetitions behind the atom: only "+" alone keeps it taken.
    const size_t repeats_from = i;
    while (i < expression.size() && IsRepetition(expression[i])) ++i;
    const std::string_view repeats = expression.substr(repeats_from, i - repeats_from);
    if (character && (repeats.empty() || repeats == "+")) {
      run.push_back(c);
      if (!repeats.empty()) end_run();  // more of it may follow before the next
    } else {
      end_run();
    }
  }
  end_run();
  return best;
}

}  // namespace wortsieb
