// The block lines of an exchange file, recognised by their first two
// characters, case-sensitively: every line that begins with "#" is a block
// line and ends the message before it; "#P" opens a personal message,
// "#A" a group message. Other block lines ("#CMD", "#", "#O-...") open no
// message.
#pragma once

#include <string_view>

namespace wortsieb {

inline bool IsBlockLine(std::string_view line) { return !line.empty() && line[0] == '#'; }
inline bool IsPersonalMessage(std::string_view line) { return line.substr(0, 2) == "#P"; }
inline bool IsGroupMessage(std::string_view line) { return line.substr(0, 2) == "#A"; }
inline bool OpensMessage(std::string_view line) {
  return IsPersonalMessage(line) || IsGroupMessage(line);
}

}  // namespace wortsieb
