#include "filter/pattern.h"

#include "filter/regexp.h"
#include "util/console.h"
#include "util/text.h"

namespace wortsieb {

uint8_t MatchPattern(const std::string& pattern, const std::string& text) {
  // c_str() is the zero byte the module expects behind each text.
  const std::string cut_pattern = CutText(pattern, kMaxCountedLength);
  const std::string cut_text = CutText(text, kMaxCountedLength);
  RegexpMatch match;
  uint16_t error_word = 0;
  const RegexpHandle handle = RegexpCompile(cut_pattern.c_str(), error_word);
  if (handle != 0) {
    RegexpExecute(handle, cut_text.c_str(), match);
  }
  const int length = match.End > match.Start ? match.End - match.Start : 0;
  if (length > 0) {
    ConsoleLine("Match: \"" + cut_pattern + "\" -> \"" + cut_text + "\"");
  }
  RegexpRelease(handle);
  return static_cast<uint8_t>(length > 255 ? 255 : length);
}

bool PatternCompiles(const std::string& pattern) {
  const std::string cut_pattern = CutText(pattern, kMaxCountedLength);
  uint16_t error_word = 0;
  const RegexpHandle handle = RegexpCompile(cut_pattern.c_str(), error_word);
  RegexpRelease(handle);
  return handle != 0;
}

}  // namespace wortsieb
