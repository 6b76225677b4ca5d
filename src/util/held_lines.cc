#include "util/held_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "util/word_bytes.h"

namespace wortsieb {
namespace {

// A packed line: one byte, the count of bytes it shares with the start of
// the line before it (at most 255); its other bytes as they are, but for a
// mark byte, which is followed by what it stands for: kMarkItself, the end
// of the line (kLineEnd), or a count of blanks (kFewestBlanks to 255).
constexpr char kMark = '\0';
constexpr uint8_t kMarkItself = 0;
constexpr uint8_t kLineEnd = 1;
constexpr size_t kFewestBlanks = 3;
constexpr size_t kMostShared = 255;

size_t SharedStart(std::string_view a, std::string_view b) {
  const size_t most = std::min({a.size(), b.size(), kMostShared});
  size_t n = 0;
  for (; n + kWordBytes <= most; n += kWordBytes) {
    const uint64_t differ = LoadWord(a.data() + n) ^ LoadWord(b.data() + n);
    if (differ != 0) return n + FirstFlagged(differ);
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// The first blank or mark byte from at on, or the end.
size_t NextBlankOrMark(std::string_view text, size_t at) {
  for (; at + kWordBytes <= text.size(); at += kWordBytes) {
    const uint64_t word = LoadWord(text.data() + at);
    const uint64_t found = FlagsOf(word, kMark) | FlagsOf(word, ' ');
    if (found != 0) return at + FirstFlagged(found);
  }
  while (at < text.size() && text[at] != ' ' && text[at] != kMark) ++at;
  return at;
}

size_t BlanksFrom(std::string_view text, size_t at) {
  const size_t first = at;
  for (; at + kWordBytes <= text.size(); at += kWordBytes) {
    const uint64_t other = LoadWord(text.data() + at) ^ EveryByte(' ');
    if (other != 0) return at + FirstFlagged(other) - first;
  }
  while (at < text.size() && text[at] == ' ') ++at;
  return at - first;
}

void AppendMarked(std::string& out, uint8_t what) {
  const char pair[2] = {kMark, static_cast<char>(what)};
  out.append(pair, 2);
}

}  // namespace

void HeldLines::AppendLine(std::string_view text) {
  if (open_.empty()) {
    Pack(text);
    last_.assign(text);
    return;
  }
  open_.append(text);
  Pack(open_);
  last_.swap(open_);
  open_.clear();
}

void HeldLines::Pack(std::string_view line) {
  const size_t shared = SharedStart(line, last_);
  packed_.push_back(static_cast<char>(shared));
  size_t at = shared;
  for (;;) {
    const size_t special = NextBlankOrMark(line, at);
    packed_.append(line.data() + at, special - at);
    if (special == line.size()) break;
    if (line[special] == kMark) {
      AppendMarked(packed_, kMarkItself);
      at = special + 1;
      continue;
    }
    size_t blanks = BlanksFrom(line, special);
    at = special + blanks;
    if (blanks < kFewestBlanks) {
      packed_.append(blanks, ' ');
      continue;
    }
    while (blanks >= kFewestBlanks) {
      const size_t run = std::min<size_t>(blanks, 255);
      AppendMarked(packed_, static_cast<uint8_t>(run));
      blanks -= run;
    }
    packed_.append(blanks, ' ');
  }
  AppendMarked(packed_, kLineEnd);
}

void HeldLines::Clear() {
  packed_.clear();
  open_.clear();
  last_.clear();
}

void HeldLines::PutOut(std::string& out, size_t piece, void (*put_out)(std::string&)) {
  const char* p = packed_.data();
  const char* const end = p + packed_.size();
  // The line before: in out from last_at on, or in last_ once out went.
  bool last_in_out = false;
  size_t last_at = 0;
  last_.clear();
  while (p < end) {
    const size_t shared = static_cast<uint8_t>(*p++);
    const size_t line_at = out.size();
    if (last_in_out) {
      out.append(out, last_at, shared);
    } else {
      out.append(last_, 0, shared);
    }
    while (p < end) {
      const void* found = std::memchr(p, kMark, static_cast<size_t>(end - p));
      const char* mark = found == nullptr ? end : static_cast<const char*>(found);
      out.append(p, static_cast<size_t>(mark - p));
      if (mark + 1 >= end) {
        p = end;
        break;
      }
      const uint8_t what = static_cast<uint8_t>(mark[1]);
      p = mark + 2;
      if (what == kLineEnd) break;
      if (what == kMarkItself) {
        out.push_back(kMark);
      } else {
        out.append(what, ' ');
      }
    }
    const size_t length = out.size() - line_at;
    out.append("\r\n");
    last_in_out = true;
    last_at = line_at;
    if (out.size() >= piece) {
      last_.assign(out, line_at, length);
      last_in_out = false;
      put_out(out);
    }
  }
  out.append(open_);
  Clear();
}

}  // namespace wortsieb
