#include "filter/pattern.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "filter/pattern_operator.h"
#include "filter/regexp.h"
#include "util/console.h"
#include "util/text.h"

namespace wortsieb {

CompiledPattern::CompiledPattern(const std::string& pattern)
    : pattern_(CutText(pattern, kMaxCountedLength)) {
  // c_str() is the zero byte the module expects behind each text.
  uint16_t error_word = 0;
  handle_ = RegexpCompile(pattern_.c_str(), error_word);
}

CompiledPattern::~CompiledPattern() { RegexpRelease(handle_); }

uint8_t CompiledPattern::Match(const std::string& text) const {
  if (handle_ == 0) return 0;
  const std::string cut_text = CutText(text, kMaxCountedLength);
  RegexpMatch match;
  RegexpExecute(handle_, cut_text.c_str(), match);
  const int length = match.End > match.Start ? match.End - match.Start : 0;
  if (length > 0) ShowMatch(pattern_, cut_text);
  return static_cast<uint8_t>(length > 255 ? 255 : length);
}

void ShowMatch(const std::string& pattern, const std::string& text) {
  // One room for the line, from match to match.
  thread_local std::string line;
  line.assign("Match: \"");
  line.append(pattern, 0, kMaxCountedLength);
  line.append("\" -> \"");
  line.append(text, 0, kMaxCountedLength);
  line.push_back('"');
  ConsoleLine(line);
}

uint8_t MatchPattern(const std::string& pattern, const std::string& text) {
  const CompiledPattern compiled(pattern);
  return compiled.Match(text);
}

namespace {

// Whether the pattern is of the plain kind that always compiles: text,
// "." and bracket classes of single characters and ascending ranges, each
// perhaps followed by one of "*", "+", "?", and "^" and "$" anywhere.
// Anything else (escapes, groups, alternatives, counted repeats, a repeat
// without its operand) is left to the module.
bool SurelyCompiles(std::string_view pattern) {
  bool operand = false;  // a repeat may follow
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '^' || c == '$') {
      operand = false;
      ++i;
    } else if (c == '*' || c == '+' || c == '?') {
      if (!operand) return false;
      operand = false;
      ++i;
    } else if (c == '[') {
      ++i;
      if (i < pattern.size() && pattern[i] == '^') ++i;
      bool members = false;
      while (i < pattern.size() && pattern[i] != ']') {
        const char first = pattern[i];
        if (first == '[' || first == '\\' || first == '-') return false;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
          const char last = pattern[i + 2];
          if (last == '[' || last == '\\' || last == '-' ||
              static_cast<unsigned char>(last) < static_cast<unsigned char>(first))
            return false;
          i += 3;
        } else {
          ++i;
        }
        members = true;
      }
      if (i >= pattern.size() || !members) return false;
      ++i;  // the "]"
      operand = true;
    } else if (c == '.' || !IsPatternOperator(c)) {
      operand = true;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Answers for patterns with operators, by text: an upload stores the same
// few expressions again and again. Forgotten all at once when full, so
// that the memory stays bounded whatever the upload holds.
constexpr size_t kRememberedAnswers = 4096;

std::unordered_map<std::string, bool>& RememberedAnswers() {
  static std::unordered_map<std::string, bool> answers;
  return answers;
}

}  // namespace

bool PatternCompiles(std::string_view pattern) {
  std::string_view cut = pattern.substr(0, std::min(pattern.size(), kMaxCountedLength));
  // The module reads the text up to its first zero byte.
  cut = cut.substr(0, std::min(cut.size(), cut.find('\0')));
  // Plain text always compiles (each byte a character of its own).
  if (std::none_of(cut.begin(), cut.end(), IsPatternOperator)) return true;
  if (SurelyCompiles(cut)) return true;
  std::unordered_map<std::string, bool>& answers = RememberedAnswers();
  std::string cut_pattern(cut);
  if (const auto found = answers.find(cut_pattern); found != answers.end()) return found->second;
  uint16_t error_word = 0;
  const RegexpHandle handle = RegexpCompile(cut_pattern.c_str(), error_word);
  RegexpRelease(handle);
  if (answers.size() >= kRememberedAnswers) answers.clear();
  answers.emplace(std::move(cut_pattern), handle != 0);
  return handle != 0;
}

}  // namespace wortsieb
