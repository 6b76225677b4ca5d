// The names that one OPA line of the configuration file grants sysop
// rights: the text behind the first three letters, split at ",", ";", ":",
// "=", tab and "@", each piece without blanks around it; a piece that
// follows an "@" is the box of the name before it and no name of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wortsieb {

// line: an OPA line (already upper case). Empty names are dropped.
std::vector<std::string> SysopNames(std::string_view line);

}  // namespace wortsieb
