/*
 * Scans a configuration file line by line, stores its OPA lines in upper case and gathers the
 * names SysopNames finds in them, which IsSysop then searches.
 */
#include "store/config.h"

#include <algorithm>

#include "store/sysop_names.h"
#include "store/text_lines.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {

Config::Config(const std::string& file_name) { Read(file_name); }

void Config::Read(const std::string& file_name) {
  TextLines file(file_name);
  if (!file.Opened()) {
    ConsoleLine(file_name + Cp437(" nicht gefunden!"));
    return;
  }
  ConsoleLine(file_name + Cp437(" wird gescannt."));
  std::string line;
  // A read error ends the reading; what was read so far stays.
  while (file.MoreLines() && file.ReadLine(line)) AddLine(line);
  file.Close();
}

void Config::AddLine(std::string_view line) {
  // The prefix counts in either case, and only at the very start of the line.
  if (line.empty() || UpperCase(line.substr(0, 3)) != "OPA") return;
  entries_.push_back(UpperCase(CutText(line, kMaxCountedLength)));
  // Names come from the cut entry, so text beyond the cut yields none.
  for (std::string& name : SysopNames(entries_.back())) names_.push_back(std::move(name));
}

bool Config::IsSysop(std::string_view text) const {
  if (text.empty()) return false;
  return std::find(names_.begin(), names_.end(), text) != names_.end();
}

}  // namespace wortsieb
