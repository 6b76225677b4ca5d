// TerminalText shows code page 437 text on a terminal: each byte becomes
// the glyph the code page shows for it, written in the terminal's
// character set (UTF-8, or whatever the locale names). A glyph the
// character set lacks becomes "?". No byte of the text can reach the
// terminal as a control character, so text that users sent cannot move
// the cursor, retitle or clear the sysop's terminal.
//
// The other way, Typed reads back what was typed on such a terminal (a
// name on the command line): what the character set spells validly and
// code page 437 has becomes that byte; every other byte stays as it came.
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

  // Text in the terminal's character set as code page 437: each character
  // that is valid there and that code page 437 has becomes its byte (plain
  // ASCII stays as it is); the bytes of any other character, and every
  // byte that begins no valid character, are kept unchanged.
  std::string Typed(std::string_view typed) const;

  // Whether standard output is a terminal: the test by which the console
  // shows its lines as glyphs, and arguments are read as typed there.
  static bool StandardOutputIsTerminal();

  // The character set of the environment's locale (LC_ALL, LC_CTYPE,
  // LANG), read without changing the program's own locale; that of the C
  // locale when the environment names none or one that is not installed.
  static std::string LocaleCodeset();

 private:
  std::string codeset_;
  bool utf8_ = false;
  std::array<std::string, 256> shown_;
};

}  // namespace wortsieb
