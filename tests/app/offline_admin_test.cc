// "-d", "-q" and "-l" through the built program, on rules written into the
// box's table beforehand.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "isam/error_numbers.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::ActionOutput;
using testing::RuleSpec;
using testing::ScanBox;
using testing::StoreRules;
using Lines = std::vector<std::string>;

// The rules stand in another order than the listings expect, so those must come out sorted. HANS
// WURSTEL begins with HANS WURST, so a query or deletion that compared only a prefix would catch
// it too. The first name of the last rule and its second part make 35 characters, of which the
// listings show 30.
const std::vector<RuleSpec> kRules = {
    {"HANS WURST", "TEST", "", "ABC", "GW", 1},
    {"HANS WURST", "", "X", "", "pa", 0, 76},
    {"HANS WURST", "", "MEIER", "", "PA", 1},
    {"OTTO NORMAL", "", "", "HALLO", "pw", 0},
    {"HANS WURSTEL", "", "KARL", "", "PA", 1},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGH", "", "LANG", "", "PA", 1},
};

Lines Console(const ScanBox& box, const Lines& args) {
  const testing::ProgramRun run = box.Run(args);
  EXPECT_EQ(run.ExitCode, 0);
  return ActionOutput(run.Out);
}

TEST(OfflineAdminTest, Listings) {
  ScanBox box;
  StoreRules(box, kRules);
  struct Case {
    Lines Args;
    Lines Console;
  };
  // A listed line holds user, TRUE or FALSE for the rule's flag, group, sender, subject and line
  // length; the kind, such as GW, is not shown. The final empty string is the empty line that
  // closes each run, so {""} means that no rule was found.
  const std::vector<Case> cases = {
      {{"-q", "hans", "wurst"},
       {"HANS WURST|TRUE||MEIER||0", "HANS WURST|FALSE||X||76", "HANS WURST|TRUE|TEST||ABC|0", ""}},
      {{"-q", "Otto", "Normal"}, {"OTTO NORMAL|FALSE|||HALLO|0", ""}},
      {{"-q", "Niemand", "Da"}, {""}},
      // Compared on its first 30 characters only.
      {{"-q", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCxyz"},
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ ABC|TRUE||LANG||0", ""}},
      {{"-l"},
       {"ABCDEFGHIJKLMNOPQRSTUVWXYZ ABC|TRUE||LANG||0", "HANS WURST|TRUE||MEIER||0",
        "HANS WURST|FALSE||X||76", "HANS WURST|TRUE|TEST||ABC|0", "HANS WURSTEL|TRUE||KARL||0",
        "OTTO NORMAL|FALSE|||HALLO|0", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
    EXPECT_EQ(Console(box, c.Args), c.Console);
  }
}

TEST(OfflineAdminTest, DeleteUser) {
  ScanBox box;
  StoreRules(box, kRules);
  // One line is printed for each deleted rule, and HANS WURST has three.
  EXPECT_EQ(Console(box, {"-d", "Hans", "Wurst"}),
            (Lines{"Lösche: HANS WURST", "Lösche: HANS WURST", "Lösche: HANS WURST", ""}));
  EXPECT_EQ(Console(box, {"-l"}),
            (Lines{"ABCDEFGHIJKLMNOPQRSTUVWXYZ ABC|TRUE||LANG||0", "HANS WURSTEL|TRUE||KARL||0",
                   "OTTO NORMAL|FALSE|||HALLO|0", ""}));
  // Nothing left to delete is no error: only the closing empty line appears.
  EXPECT_EQ(Console(box, {"-d", "Hans", "Wurst"}), (Lines{""}));
}

TEST(OfflineAdminTest, EmptyTable) {
  ScanBox box;
  EXPECT_EQ(Console(box, {"-l"}), (Lines{""}));
  EXPECT_EQ(Console(box, {"-q", "Hans", "Wurst"}), (Lines{""}));
  EXPECT_EQ(Console(box, {"-d", "Hans", "Wurst"}), (Lines{""}));
}

// A table that cannot be opened (held by another process) or whose index
// is damaged: each action says so with the table's error number, and no
// rule is lost.
TEST(OfflineAdminTest, UnreadableTableIsSaid) {
  struct Case {
    Lines Args;
    std::string User;  // whose rules the line names; empty: every rule
  };
  const std::vector<Case> cases = {
      {{"-q", "Hans", "Wurst"}, "Hans Wurst"},
      {{"-d", "Hans", "Wurst"}, "Hans Wurst"},
      {{"-l"}, ""},
  };
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged index" : "held elsewhere");
    ScanBox box;
    StoreRules(box, kRules);
    if (damaged) testing::DamageRuleIndex(box);
    // Read after the damage is done, so this is the state that the runs must leave as it is.
    const std::string data = box.Read("wortsieb.DAT");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Args[0]);
      // Opened by the test process, the table is held against the program for just one run; the
      // reset has to come after Console, and it leaves the table free for the query at the end.
      std::optional<testing::BoxTable> held;
      if (!damaged) held.emplace(box);
      const Lines lines = Console(box, c.Args);
      held.reset();
      ASSERT_EQ(lines.size(), 2u);
      // Damage has one known number, whereas for a table held elsewhere any positive number
      // without leading zeros will do.
      if (damaged) {
        EXPECT_EQ(lines[0], testing::UnreadableLine(c.User, std::to_string(kIsamDamaged)));
      } else {
        EXPECT_TRUE(
            std::regex_match(lines[0], std::regex(testing::UnreadableLine(c.User, "[1-9][0-9]*"))))
            << lines[0];
      }
      EXPECT_EQ(lines[1], "");
    }
    EXPECT_EQ(box.Read("wortsieb.DAT"), data);
    // A damaged index lets no query list the rules, so in that case only the bytes of the data
    // file are compared.
    if (!damaged) {
      EXPECT_EQ(Console(box, {"-q", "Hans", "Wurst"}),
                (Lines{"HANS WURST|TRUE||MEIER||0", "HANS WURST|FALSE||X||76",
                       "HANS WURST|TRUE|TEST||ABC|0", ""}));
    }
  }
}

}  // namespace
}  // namespace wortsieb
