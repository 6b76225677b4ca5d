// MatchPattern: does a rule's pattern occur in a message field? Both
// texts arrive upper-cased and without blanks. The result is the length of
// the first match, 0 when there is none, when the only match is empty, or
// when the pattern does not compile. A match is announced on the console.
// CompiledPattern does the same for one pattern and many texts: compiled
// once, it answers each text exactly as MatchPattern would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filter/regexp.h"

namespace wortsieb {

// A pattern compiled by the module for as long as the object lives.
class CompiledPattern {
 public:
  explicit CompiledPattern(const std::string& pattern);
  ~CompiledPattern();  // releases the compiled pattern (also when it is 0)
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;

  // The length of the first match in text (cut to 255 characters), 0 when
  // there is none, when it is empty or when the pattern did not compile;
  // prints the "Match: " line when it is not 0.
  uint8_t Match(const std::string& text) const;

 private:
  std::string pattern_;  // cut to 255 characters, as the line shows it
  RegexpHandle handle_ = 0;
};

// Compiles the pattern, searches the text, prints
// 'Match: "<pattern>" -> "<text>"' when the match is not empty, releases
// the pattern, and returns the length (1 to 255) or 0. Texts longer than
// 255 characters are cut to 255 first, as their fields hold no more.
uint8_t MatchPattern(const std::string& pattern, const std::string& text);

// The console line of a match: 'Match: "<pattern>" -> "<text>"', each
// cut to 255 characters.
void ShowMatch(const std::string& pattern, const std::string& text);

// True when the pattern compiles (cut to 255 characters, as MatchPattern
// takes it). A rule whose pattern does not compile never matches.
bool PatternCompiles(std::string_view pattern);

}  // namespace wortsieb
