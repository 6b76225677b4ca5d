// Fuzz target: pattern compile and match on any pattern and text. An
// input is the pattern, a zero byte and the text (no zero byte: the
// input is both). Both go to the matcher as the filter hands them over
// (upper case, without blanks) and as they are to the module itself. The
// expression made of a pattern keeps the pattern's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter/pattern.h"
#include "filter/pattern_syntax.h"
#include "filter/regexp.h"
#include "fuzz_box.h"
#include "util/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wortsieb::fuzzing::FuzzBox* box = new wortsieb::fuzzing::FuzzBox();
  (void)box;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string pattern(input.substr(0, zero));
  const std::string text(zero == std::string_view::npos ? input : input.substr(zero + 1));

  (void)wortsieb::MatchPattern(wortsieb::UpperCase(wortsieb::RemoveBlanks(pattern)),
                               wortsieb::UpperCase(wortsieb::RemoveBlanks(text)));
  (void)wortsieb::MatchPattern(pattern, text);

  if (wortsieb::ExpressionFromPattern(pattern).size() != pattern.size()) __builtin_trap();

  uint16_t error_word = 0;
  const wortsieb::RegexpHandle handle = wortsieb::RegexpCompile(pattern.c_str(), error_word);
  wortsieb::RegexpMatch match;
  wortsieb::RegexpExecute(handle, text.c_str(), match);
  if (match.End < match.Start || match.End > text.size()) __builtin_trap();
  wortsieb::RegexpRelease(handle);
  return 0;
}
