#include "util/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wortsieb {
namespace {

// Code page 437 bytes as each kind of terminal is given them.
TEST(TerminalTextTest, GlyphsInTheTerminalsCharacterSet) {
  // ESC [ 2 J, BEL, TAB, NUL, DEL, ä (132), ß (225), box corner (201), 255
  const std::string text("\x1b[2J\x07\x09\x00\x7f\x84\xe1\xc9\xff", 12);
  struct Case {
    const char* Codeset;
    std::string Shown;
  };
  const std::vector<Case> cases = {
      {"UTF-8",
       "\xE2\x86\x90[2J\xE2\x80\xA2\xE2\x97\x8B \xE2\x8C\x82\xC3\xA4\xC3\x9F\xE2\x95\x94\xC2\xA0"},
      {"utf8",
       "\xE2\x86\x90[2J\xE2\x80\xA2\xE2\x97\x8B \xE2\x8C\x82\xC3\xA4\xC3\x9F\xE2\x95\x94\xC2\xA0"},
      {"ISO-8859-1", "?[2J?? ?\xE4\xDF?\xA0"},
      {"ANSI_X3.4-1968", "?[2J?? ?????"},
      {"NO-SUCH-CHARSET", "?[2J?? ?????"},  // plain ASCII then
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Codeset);
    EXPECT_EQ(TerminalText(c.Codeset).Show(text), c.Shown);
  }
}

// Text typed on each kind of terminal, read back as code page 437: what
// the character set spells validly and the code page has becomes its byte,
// every other byte stays as it came.
TEST(TerminalTextTest, TypedTextInCodePage437) {
  struct Case {
    const char* Codeset;
    std::string Typed;
    std::string Read;
  };
  const std::vector<Case> cases = {
      {"UTF-8", "J\xC3\xB6rg M\xC3\xBCller", "J\x94rg M\x81ller"},  // Jörg Müller
      {"utf8", "Fu\xC3\x9F", "Fu\xE1"},                             // Fuß
      {"UTF-8", "\xC2\xA0\xE2\x95\x94\xCE\xB1", "\xFF\xC9\xE0"},    // no-break space, box, alpha
      {"UTF-8", "plain \x1b[2J ASCII", "plain \x1b[2J ASCII"},
      // Code page 437 bytes as they are: no valid UTF-8, kept.
      {"UTF-8", "J\x94rg M\x81ller", "J\x94rg M\x81ller"},
      // Characters the code page lacks, and pictures of control bytes
      // (a smiley for 1), stay UTF-8.
      {"UTF-8", "\xE2\x82\xAC \xE2\x98\xBA", "\xE2\x82\xAC \xE2\x98\xBA"},
      // An overlong form, a surrogate, a cut character, a lone follower.
      {"UTF-8", "\xC0\xB6|\xED\xA0\x80|\xC3", "\xC0\xB6|\xED\xA0\x80|\xC3"},
      {"UTF-8", "\xB6\xC3\xB6", "\xB6\x94"},
      {"ISO-8859-1", "J\xF6rg M\xFCller", "J\x94rg M\x81ller"},
      {"ISO-8859-1", "\xA4\x80\xDF", "\xA4\x80\xE1"},  // currency sign, a C1 control, ß
      {"GB18030", "J\x81\x30\x8B\x32rg M\xA8\xB9ller \xA2\xE3", "J\x94rg M\x81ller \xA2\xE3"},
      {"GB18030", "\x81\x30", "\x81\x30"},  // a character cut short
      {"ANSI_X3.4-1968", "J\xC3\xB6rg", "J\xC3\xB6rg"},
      {"NO-SUCH-CHARSET", "J\xC3\xB6rg", "J\xC3\xB6rg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Codeset) + " " + c.Typed);
    EXPECT_EQ(TerminalText(c.Codeset).Typed(c.Typed), c.Read);
  }
  // What a UTF-8 terminal shows of a printable byte reads back as the byte.
  const TerminalText utf8("UTF-8");
  for (int b = 0x20; b < 0x100; ++b) {
    if (b == 0x7F) continue;
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(utf8.Typed(utf8.Show(byte)), byte) << b;
  }
}

}  // namespace
}  // namespace wortsieb
