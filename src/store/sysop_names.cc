#include "store/sysop_names.h"

#include "util/text.h"

namespace wortsieb {
namespace {

bool IsSeparator(char c) {
  return c == ',' || c == ';' || c == ':' || c == '=' || c == '\t' || c == '@';
}

}  // namespace

std::vector<std::string> SysopNames(std::string_view line) {
  std::vector<std::string> names;
  std::string_view rest = line.size() > 3 ? line.substr(3) : std::string_view();
  bool after_at = false;     // the piece follows an "@"
  bool name_before = false;  // a name stood right before that "@"
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && !IsSeparator(rest[i])) continue;
    std::string name = Trim(rest.substr(start, i - start));
    bool is_box = after_at && name_before;
    if (!name.empty() && !is_box) names.push_back(name);
    bool at = i < rest.size() && rest[i] == '@';
    if (at) {
      // "@" right behind a name: what follows is that name's box.
      name_before = !name.empty() && !is_box;
      after_at = true;
    } else {
      after_at = false;
      name_before = false;
    }
    start = i + 1;
  }
  return names;
}

}  // namespace wortsieb
