// The regular-expression module: compile a pattern, search a text, release
// the compiled pattern. Texts are zero-terminated byte strings in which each
// byte is one character (code page 437). The syntax is that of RE2, run in
// its Latin-1 mode, on upper-cased patterns: \D, \W, \S and \B stand for
// digit, word character, white space and word boundary, as the user typed
// them in lower case (pattern_syntax.h). Matching takes time linear in the
// text, and each compiled pattern is held to kRegexpMaxMemory bytes, so no
// pattern sent by a user can stall or exhaust the program.
//
// Compiling keeps the compiled form in a small cache keyed by the pattern
// text: a handle names a pattern compiled earlier, and compiling the same
// text again costs a lookup. Release ends one use of a handle; the cache
// keeps the compiled form until room is needed. A pattern in use is never
// dropped, so a caller that keeps more than kRegexpCacheSize patterns
// compiled makes the cache hold them all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wortsieb {

using RegexpHandle = uint16_t;  // 0 = the pattern could not be compiled

struct RegexpMatch {
  uint16_t Start = 0;
  uint16_t End = 0;
};

inline constexpr int64_t kRegexpMaxMemory = int64_t{256} * 1024;
inline constexpr size_t kRegexpCacheSize = 128;

// Compiles; 0 when the pattern is not usable. error_word receives 0 on
// success, else a non-zero code.
RegexpHandle RegexpCompile(const char* pattern, uint16_t& error_word);

// Searches the text anywhere for the pattern (leftmost match). On a match,
// match holds its start and end offsets; otherwise it is left unchanged.
// A handle of 0 or one not in use finds nothing.
void RegexpExecute(RegexpHandle handle, const char* text, RegexpMatch& match);

// Ends one use of the handle; 0 is accepted and does nothing.
void RegexpRelease(RegexpHandle handle);

// For tests: how many compiled patterns the cache holds.
size_t RegexpCachedCount();

}  // namespace wortsieb
