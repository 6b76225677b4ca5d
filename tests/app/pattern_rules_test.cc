// Patterns as users send them: stored by a command mail ("-s"), then used
// on the user's exchange file ("-f"), through the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::Cp437Lines;
using testing::ScanBox;

std::string CommandMail(const std::vector<std::string>& text) {
  std::vector<std::string> lines = {"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln"};
  lines.insert(lines.end(), text.begin(), text.end());
  lines.emplace_back("#");
  return Cp437Lines(lines);
}

std::vector<std::string> Message(const std::string& number, const std::string& sender,
                                 const std::string& subject) {
  return {"#P" + number, "V" + sender, "AHans Wurst @ QX", "W" + subject, ":Text"};
}

// The numbers of the messages that are left in the filtered file.
std::vector<std::string> KeptMessages(const std::string& bytes) {
  std::vector<std::string> kept;
  for (const std::string& line : testing::CrLfLines(bytes)) {
    if (line.rfind("#P", 0) == 0) kept.push_back(line.substr(2));
  }
  return kept;
}

// The user types the escapes in lower case; the rule is stored upper-cased
// and still means what was typed.
TEST(PatternRules, EscapesTypedInLowerCaseMeanWhatWasTyped) {
  struct Case {
    const char* Command;
    // Kept of the messages 1 to 4, whose subjects read, without their
    // blanks: ANGEBOT2, ANGEBOTE, HALLO,WELT, HALLO_WELT.
    std::vector<std::string> Kept;
  };
  const std::vector<Case> cases = {
      {":PW+Angebot\\d", {"2", "3", "4"}},
      {":PW+^\\w+$", {"3"}},
      {":PW+Hallo\\b", {"1", "2", "4"}},
      {":PW+Hallo\\s", {"1", "2", "3", "4"}},
      {":PW+[\\d]$", {"2", "3", "4"}},
      {":PW+Angebot\\\\d", {"1", "2", "3", "4"}},  // an escaped backslash, then the letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    ScanBox box;
    const testing::ProgramRun scan = box.Scan(CommandMail({c.Command}));
    ASSERT_EQ(scan.ExitCode, 0);
    ASSERT_NE(scan.Out.find("Speichere: HANS WURST"), std::string::npos) << scan.Out;
    std::vector<std::string> file = {"#CMD", ":UHans Wurst"};
    for (const auto& m :
         {Message("1", "Karl Meier @ XY", "Angebot 2"), Message("2", "Karl Meier @ XY", "Angebote"),
          Message("3", "Karl Meier @ XY", "Hallo, Welt"),
          Message("4", "Karl Meier @ XY", "Hallo_Welt")}) {
      file.insert(file.end(), m.begin(), m.end());
    }
    file.emplace_back("#");
    box.Write("ex.txt", Cp437Lines(file));
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(KeptMessages(box.Read("ex.txt")), c.Kept) << run.Out;
  }
}

// A pattern that cannot be compiled is stored as asked, and the answer
// tells the user that the rule will never match; patterns that compile get
// no such line.
TEST(PatternRules, APatternThatCannotBeCompiledIsToldInTheAnswer) {
  ScanBox box;
  const testing::ProgramRun scan = box.Scan(CommandMail({
      ":PA+Meier[",                        // an unbalanced bracket
      ":PW+(ABCDEFGHIJ|KLMNOPQRST){999}",  // beyond the memory of a pattern
      ":GA+Test,(Huber",
      ":pw+Angebot\\d",  // compiles: no line
  }));
  ASSERT_EQ(scan.ExitCode, 0);
  const std::vector<std::string> said = testing::ActionLines(scan.Out);
  EXPECT_EQ(said.size(), 4u) << scan.Out;  // every rule is stored
  const std::vector<std::string> answer = testing::CrLfLines(box.Read("answer.txt"));
  std::vector<std::string> errors;
  for (const std::string& line : answer) {
    if (line.rfind(":Fehler", 0) == 0) errors.push_back(Utf8FromCp437(line));
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        ":Fehler: Muster MEIER[ ist ungültig, der Filter greift nie.",
                        ":Fehler: Muster (ABCDEFGHIJ|KLMNOPQRST){999} ist ungültig, der Filter "
                        "greift nie.",
                        ":Fehler: Muster (HUBER ist ungültig, der Filter greift nie.",
                    }));
  // The answer mail is there: the user gets the lines.
  EXPECT_NE(std::find(answer.begin(), answer.end(), "WRezavazirad-Informationen"), answer.end());
}

}  // namespace
}  // namespace wortsieb
