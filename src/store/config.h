// The configuration list: the "OPA" lines of the .CFG file beside the
// program, in upper case and file order, and the one question put to it,
// whether a name is a sysop. A missing file is reported on the console and
// gives an empty list; a damaged one (long lines, NUL bytes, no line ends)
// is read as far as it goes without harm.
//
// The rest of an OPA line behind its three letters is a list of names
// separated by ",", ";", ":", "=", tabs or "@" (a box behind "@" belongs to
// the name before it); IsSysop is true only for one of these names exactly.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wortsieb {

class Config {
 public:
  Config() = default;
  // Reads file_name; writes file_name + " wird gescannt." or
  // file_name + " nicht gefunden!" to the console. Never fails.
  explicit Config(const std::string& file_name);

  // Reads file_name into the list (after the constructor without a name).
  void Read(const std::string& file_name);

  // Appends one line as the reader would (ignored unless an OPA line).
  void AddLine(std::string_view line);

  // text is compared as given; entries are upper case, so only an upper case
  // name can match.
  bool IsSysop(std::string_view text) const;

  // The OPA lines, upper case, at most 255 characters each.
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::vector<std::string> names_;  // the sysop names of all entries
};

}  // namespace wortsieb
