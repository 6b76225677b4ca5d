/*
 * Keeps a message's lines and their line ends in two parallel lists; headers are found by scanning
 * from the first line.
 */
#include "exchange/message_block.h"

#include <new>
#include <utility>

namespace wortsieb {

bool IsBlockLine(std::string_view line) { return !line.empty() && line[0] == '#'; }

// A lone "#" is compared as it is, so it matches neither kind.
bool IsPersonalMessage(std::string_view line) { return line.substr(0, 2) == "#P"; }

bool IsGroupMessage(std::string_view line) { return line.substr(0, 2) == "#A"; }

void MessageBlock::Add(std::string line, LineEnd end) {
  lines_.Add(std::move(line));  // stops the program when the message is too long
  try {
    // Line(i) and End(i) share an index, so both lists must grow together.
    ends_.push_back(end);
  } catch (const std::bad_alloc&) {
    StopLineOverflow();
  }
}

void MessageBlock::Clear() {
  lines_.Clear();
  ends_.clear();
}

bool MessageBlock::FindHeader(char letter, std::string& value) const {
  for (const std::string& line : lines_) {
    if (!line.empty() && line[0] == letter) {
      value = line.substr(1);
      return true;
    }
  }
  value.clear();
  return false;
}

std::string MessageBlock::Header(char letter) const {
  std::string value;
  // The result is dropped: "W" alone and no "W" line both give "".
  FindHeader(letter, value);
  return value;
}

}  // namespace wortsieb
