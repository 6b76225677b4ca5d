// "-f" through the built program: who the file belongs to, whether the
// user has rules, the rewritten file and the console protocol.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "isam/error_numbers.h"
#include "scan_box.h"
#include "support/test_data.h"

namespace wortsieb {
namespace {

using testing::ActionOutput;
using testing::Cp437Lines;
using testing::CrLfLines;
using testing::RuleSpec;
using testing::ScanBox;
using testing::StoreRules;
using testing::TestDataFile;

// The worked example (tests/data/filter/worked-example), with the rule
// dropping the whole message and with it dropping only the text.
TEST(FilterActionTest, WorkedExample) {
  // The stored console text lacks the line naming the user, so it is put in front here. The file
  // holds code page 437 bytes, and each line is turned into UTF-8 to compare with what
  // ActionOutput returns.
  std::vector<std::string> console = {"User: \"Hans Wurst\""};
  for (const std::string& line : CrLfLines(TestDataFile("filter/worked-example/console.txt"))) {
    console.push_back(Utf8FromCp437(line));
  }
  // ActionOutput ends its list with an empty string, as the expected lists in the other tests do
  // too.
  console.emplace_back();
  struct Variant {
    const char* Kind;
    uint8_t DeleteAll;
    const char* Out;
  };
  // Both variants expect the same console lines, so only the rewritten file can tell a dropped
  // message from a dropped text.
  for (const Variant& v : {Variant{"PA", 1, "out-whole.txt"}, Variant{"pa", 0, "out-text.txt"}}) {
    SCOPED_TRACE(v.Kind);
    ScanBox box;
    StoreRules(box, {{"HANS WURST", "", "MEIER@XY", "", v.Kind, v.DeleteAll}});
    box.Write("ex.txt", TestDataFile("filter/worked-example/in.txt"));
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ActionOutput(run.Out), console);
    EXPECT_EQ(box.Read("ex.txt"), TestDataFile(std::string("filter/worked-example/") + v.Out));
    EXPECT_FALSE(box.Exists("ex.tmp"));
  }
}

// Whose file it is, and what happens when there is nothing to filter.
TEST(FilterActionTest, UserOfTheFile) {
  // Left open after the quote: each case adds the name and the rest, so "Otto Normal\" gesetzt."
  // completes the line for that user, and an empty name leaves two quotes side by side.
  const std::string no_rules = "Kein Filter für \"";
  struct Case {
    const char* Name;
    std::vector<std::string> File;  // empty: no file at all
    std::vector<std::string> Console;
    // Chooses the check of ex.txt at the end of the loop: true when the message must be gone,
    // false when the bytes must be unchanged.
    bool Filtered;
  };
  // The name is echoed as the file spells it, without outer blanks, while the rule stored for HANS
  // WURST is found in either case. The sender is matched without blanks and in capitals: "Karl
  // Meier @ XY" becomes KARLMEIER@XY, which contains MEIER. In the last case the first :U line
  // wins, so the proper name below it is not used.
  const std::vector<Case> cases = {
      {"missing file",
       {},
       {"GetUserName: ex.txt existiert nicht!", "User: \"\"", no_rules + "\" gesetzt.", ""},
       false},
      {"user without rules",
       {"#CMD", ":UOtto Normal", "#P1", "VKarl Meier @ XY", "WHallo", ":Text", "#"},
       {"User: \"Otto Normal\"", no_rules + "Otto Normal\" gesetzt.", ""},
       false},
      {"first line is skipped",
       {":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo", ":Text", "#"},
       {"User: \"\"", no_rules + "\" gesetzt.", ""},
       false},
      {"only the first block counts",
       {"#CMD", "#P1", ":UHans Wurst", "VKarl Meier @ XY", "WHallo", ":Text", "#"},
       {"User: \"\"", no_rules + "\" gesetzt.", ""},
       false},
      {"blanks around the name",
       {"#CMD", ":U  Hans Wurst  ", "#P1", "VKarl Meier @ XY", "WHallo", ":Text", "#"},
       {"User: \"Hans Wurst\"", R"(Match: "MEIER" -> "KARLMEIER@XY")",
        "Filtern: KARLMEIER@XY, HALLO", ""},
       true},
      {"name in lower case",
       {"#CMD", ":Uhans wurst", "#P1", "VKarl Meier @ XY", "WHallo", ":Text", "#"},
       {"User: \"hans wurst\"", R"(Match: "MEIER" -> "KARLMEIER@XY")",
        "Filtern: KARLMEIER@XY, HALLO", ""},
       true},
      {"a :UW line is a :U line",
       {"#CMD", ":UWHANS WURST=+76", ":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo", "#"},
       {"User: \"WHANS WURST=+76\"", no_rules + "WHANS WURST=+76\" gesetzt.", ""},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    // The same rule is stored for every case, so a differing result comes from the file alone.
    StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
    const std::string input = Cp437Lines(c.File);
    if (!c.File.empty()) box.Write("ex.txt", input);
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(ActionOutput(run.Out), c.Console);
    EXPECT_FALSE(box.Exists("ex.tmp"));
    if (c.File.empty()) {
      EXPECT_FALSE(box.Exists("ex.txt"));
    } else if (!c.Filtered) {
      EXPECT_EQ(box.Read("ex.txt"), input);
    } else {
      // The message from #P1 on is dropped whole; the first two lines and the closing "#" remain.
      EXPECT_EQ(box.Read("ex.txt"), Cp437Lines({c.File[0], c.File[1], "#"}));
    }
  }
}

// A table that cannot be read is never taken for a user without rules:
// the console names the table's error and the file stays as it was.
TEST(FilterActionTest, UnreadableTableLeavesTheFile) {
  struct Case {
    const char* Name;
    std::function<void(const ScanBox&)> Damage;  // null: held by another process
    std::string Number;                          // empty: any error number
  };
  const std::vector<Case> cases = {
      {"held open by another copy", nullptr, ""},
      {"files that are no table",
       [](const ScanBox& box) {
         box.Write("wortsieb.IX", std::string(3000, '\xA5'));
         box.Write("wortsieb.DAT", std::string(777, '\x5A'));
       },
       std::to_string(kIsamHeaderIndexCount)},
      {"a damaged index", testing::DamageRuleIndex, std::to_string(kIsamDamaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    // The user does have a rule before the damage, so a line saying that no filter is set would be
    // a wrong answer here.
    StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
    const std::string input = TestDataFile("filter/worked-example/in.txt");
    box.Write("ex.txt", input);
    // Filled only in the case without a Damage function; the table then stays open in the test's
    // process until the run is over.
    std::optional<testing::BoxTable> held;
    if (c.Damage) {
      c.Damage(box);
    } else {
      held.emplace(box);
    }
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    held.reset();
    EXPECT_EQ(run.ExitCode, 0);
    const std::vector<std::string> lines = ActionOutput(run.Out);
    // Stops the test on another count, since the three lines are indexed below.
    ASSERT_EQ(lines.size(), 3u) << run.Out;
    EXPECT_EQ(lines[0], "User: \"Hans Wurst\"");
    if (c.Number.empty()) {
      // The number is a pattern here: one or more digits with no leading zero, so error 0 does not
      // pass.
      EXPECT_TRUE(std::regex_match(
          lines[1], std::regex(testing::UnreadableLine("Hans Wurst", "[1-9][0-9]*"))))
          << lines[1];
    } else {
      EXPECT_EQ(lines[1], testing::UnreadableLine("Hans Wurst", c.Number));
    }
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(box.Read("ex.txt"), input);
    EXPECT_FALSE(box.Exists("ex.tmp"));
  }
}

// A message too long for memory stops the run (214) and the file stays.
TEST(FilterActionTest, StoppedRunKeepsTheFile) {
  ScanBox box;
  StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
  std::vector<std::string> lines = {"#CMD", ":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo"};
  // Each line has at most 12 characters, so the number of lines makes the message too long, not
  // their length.
  for (int i = 0; i < 16390; ++i) lines.push_back(":Zeile " + std::to_string(i));
  lines.emplace_back("#");
  const std::string input = Cp437Lines(lines);
  box.Write("ex.txt", input);
  const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
  EXPECT_EQ(run.ExitCode, 214);
  // The sender matches the rule, so a completed run would have dropped the message; equal bytes
  // show that the stop came before the file was replaced.
  EXPECT_EQ(box.Read("ex.txt"), input);
  EXPECT_FALSE(box.Exists("ex.tmp"));
}

}  // namespace
}  // namespace wortsieb
