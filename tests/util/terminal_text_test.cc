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

}  // namespace
}  // namespace wortsieb
