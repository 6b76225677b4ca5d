// TerminalText shows code page 437 text on a terminal: each byte becomes
// the glyph the code page shows for it, written in the terminal's
// character set (UTF-8, or whatever the locale names). A glyph the
// character set lacks becomes "?". No byte of the text can reach the
// terminal as a control character, so text that users sent cannot move
// the cursor, retitle or clear the sysop's terminal.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace wortsieb {

class TerminalText {
 public:
  // codeset as nl_langinfo(CODESET) names it ("UTF-8", "ANSI_X3.4-1968",
  // "ISO-8859-1", ...).
  explicit TerminalText(const std::string& codeset);

  std::string Show(std::string_view cp437) const;

  // The character set of the environment's locale (LC_ALL, LC_CTYPE,
  // LANG), read without changing the program's own locale; that of the C
  // locale when the environment names none or one that is not installed.
  static std::string LocaleCodeset();

 private:
  std::array<std::string, 256> shown_;
};

}  // namespace wortsieb
