// MatchPattern: does a rule's pattern occur in a message field? Both
// texts arrive upper-cased and without blanks. The result is the length of
// the first match, 0 when there is none, when the only match is empty, or
// when the pattern does not compile. A match is announced on the console.
#pragma once

#include <cstdint>
#include <string>

namespace wortsieb {

// Compiles the pattern, searches the text, prints
// 'Match: "<pattern>" -> "<text>"' when the match is not empty, releases
// the pattern, and returns the length (1 to 255) or 0. Texts longer than
// 255 characters are cut to 255 first, as their fields hold no more.
uint8_t MatchPattern(const std::string& pattern, const std::string& text);

// True when the pattern compiles (cut to 255 characters, as MatchPattern
// takes it). A rule whose pattern does not compile never matches.
bool PatternCompiles(const std::string& pattern);

}  // namespace wortsieb
