// The rule scans of filtering against a table in memory. The strongest
// check replays the table walk literally (LocateKey, ReadRecord,
// KeySuccessor, MatchPattern per rule and message) on random tables with
// awkward key bytes, unreadable records and failing searches, and demands
// the same decision, DeleteAll and console bytes from RuleMatcher.
#include "filter/rule_matcher.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filter/pattern.h"
#include "filter_test_support.h"
#include "store/key_successor.h"
#include "util/console.h"
#include "util/text.h"

namespace wortsieb {
namespace {

using testing::ConsoleCapture;
using testing::InstallationKeys;
using testing::MakeRule;
using testing::MemoryTable;

// The first entry of the user's keys that does not lead to a record of
// its own key: the index is damaged there, and the rules read for the user
// end before it. "" when there is none.
std::string FirstDamagedEntry(KeyedTable& table, const std::string& user) {
  FilterRule rule;
  // Key 1 begins with the user in 30 characters, so the name is upper-cased and cut to that width
  // before the key is built.
  rule.SetUserName(CutText(UpperCase(user), 30));
  // Keeping just the user's part gives a start that no group or pattern narrows, and the loop
  // below compares the same 30 characters to notice when it has left the user's entries.
  std::string current = table.BuildKey(rule.data(), 1).substr(0, 30);
  const std::string start = current;
  int32_t ref = 0;
  uint16_t status = 0;
  for (status = table.LocateKey(current, 1, false, ref);
       status == 0 && current.compare(0, 30, start, 0, 30) == 0;
       status = table.FindNextKey(current, 1, ref)) {
    // A record that cannot be read does not count as damage: the status is non-zero, the
    // comparison below is skipped and the scan goes on. Damage means a record that reads well but
    // whose rebuilt key differs from the entry that led to it.
    status = table.ReadRecord(rule.data(), ref);
    if (status == 0 && CutText(table.BuildKey(rule.data(), 1), 145) != current) return current;
    status = 0;
  }
  return "";
}

// The scan as written down for filtering, one table step at a time; a
// walk that reaches damaged_from (unless empty) ends there without a match.
bool WalkMatch(KeyedTable& table, const std::string& user, const std::string* group,
               const std::string& sender, const std::string& subject, uint8_t& delete_all,
               const std::string& damaged_from = "") {
  // delete_all is written just before a return of true. On every other way out it keeps the
  // caller's value, which the replay uses to see that nothing was set.
  FilterRule rule;
  rule.SetUserName(CutText(UpperCase(user), 30));
  // Personal mail compares the user's 30 characters alone, so this walk also passes the user's
  // entries that have a group. They are told apart by their kind, not by their key.
  size_t prefix = 30;
  const char* sender_kind = "PA";
  const char* subject_kind = "PW";
  // The pointer, not the text, selects group mail: a group of "" still means the GA and GW kinds
  // and a prefix of 60, that is the user's 30 characters and the group's 30.
  if (group != nullptr) {
    rule.SetGroup(CutText(*group, 30));
    prefix = 60;
    sender_kind = "GA";
    subject_kind = "GW";
  }
  std::string current = CutText(table.BuildKey(rule.data(), 1), 145);
  const std::string start = current;
  int32_t ref = 0;
  uint16_t status = table.LocateKey(current, 1, false, ref);
  for (;;) {
    // The end of the index and a search that fails both end the walk here without a match, even if
    // later entries would have matched.
    if (status != 0) return false;
    // Keys are sorted, so the first one with another prefix ends the user's rules, or the rules of
    // the group.
    if (current.compare(0, prefix, start, 0, prefix) != 0) return false;
    // The comparison takes bytes as unsigned, and the damaged entry itself is already out of
    // bounds. Rules before it can still catch the message.
    if (!damaged_from.empty() && current >= damaged_from) return false;
    status = table.ReadRecord(rule.data(), ref);
    // An unreadable record is passed over and the walk continues with the next key, unlike a
    // failed search, which ends it.
    if (status == 0) {
      // Upper-casing makes "pa" and "PA" the same kind here; whether the whole message goes is
      // taken from DeleteAll alone.
      const std::string kind = UpperCase(rule.Kind());
      // A result of 0 or less is no match. The first rule in key order that matches decides, so a
      // later rule with another DeleteAll has no say.
      if (kind == sender_kind && MatchPattern(std::string(rule.SenderPattern()), sender) > 0) {
        delete_all = rule.DeleteAll();
        return true;
      }
      if (kind == subject_kind && MatchPattern(std::string(rule.SubjectPattern()), subject) > 0) {
        delete_all = rule.DeleteAll();
        return true;
      }
    }
    // Each step is a fresh search from a key moved past the current one. Without the move,
    // LocateKey would find the same entry again and the loop would not end.
    KeySuccessor(current, 1, 255);
    status = table.LocateKey(current, 1, false, ref);
  }
}

// Checks the exemptions before any table access. The box is looked for anywhere in the sender, so
// with box QX both "EVA@QX" and "EVA@QXY" are exempt, and with an empty box any sender holding an
// "@" is. An exempt message leaves delete_all as it was.
bool WalkPersonal(KeyedTable& table, const std::string& box, const std::string& user,
                  const std::string& sender, const std::string& subject, uint8_t& delete_all,
                  const std::string& damaged_from = "") {
  if (sender.empty() || sender.find("@" + box) != std::string::npos || subject.empty()) {
    ConsoleLine("Nicht Filtern: " + sender);
    return false;
  }
  return WalkMatch(table, user, nullptr, sender, subject, delete_all, damaged_from);
}

// Draws for the random tests from one seeded engine. Adding, removing or reordering a draw changes
// all the tables and messages that follow it. The standard fixes the engine's numbers but not
// those of the distribution, so a seed may give other data with another standard library.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap round for 0.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(engine_); }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    // The list must not be empty, as Below(0) has no valid range.
    return from[Below(from.size())];
  }
  std::string Text(const std::string& alphabet, size_t max_length) {
    std::string text;
    // The length is drawn once, from 0 up to and including max_length, so empty texts occur too:
    // with a maximum of 5, about one in six.
    for (size_t n = Below(max_length + 1); n > 0; --n) text += alphabet[Below(alphabet.size())];
    return text;
  }

 private:
  std::mt19937 engine_;
};

// Set memories: room for a few short patterns per set; room for none.
constexpr int64_t kSmallSets = 6000;
constexpr int64_t kNoSets = 1;

// The zero byte is appended on its own to the nine counted characters. "@", "Q" and "X" are
// included so that short random senders can contain "@QX" and reach the exemption for the own box.
const std::string kBytes = std::string("AB @QX\xff\x01\n", 9) + std::string(1, '\0');

// Builds a random table per round, takes the outcomes of 40 messages from the literal walk and
// then demands the same from a RuleMatcher at three set memories. The walk is the reference, so a
// change to the rules of matching has to be made in WalkMatch and WalkPersonal as well.
TEST(RuleMatcherTest, ReplayGivesTheTableWalksOutcome) {
  using namespace std::string_literals;
  const KeyDescriptionSet keys = InstallationKeys();
  // The other users sort close to "HANS WURST": one continues it, one adds a low byte and one,
  // ending in \xff, falls just before it. A scan that starts or stops one entry off would pick up
  // their rules.
  const std::vector<std::string> users = {"HANS WURST", "HANS WURSTEL", "HANS WURST\x01"s,
                                          "HANS WURSS\xff"s, "A"};
  // The s suffix keeps zero bytes inside the text; a plain literal would end at the first one.
  const std::vector<std::string> groups = {"", "A", "A\0"s, "\0"s, "\x01"s, "\xff"s, "B", "AB"};
  // The mix covers patterns that can match empty ("X*"), faulty ones ("(", "["), anchored ones and
  // plain text joined by ".*", since these may take different ways through the matcher.
  const std::vector<std::string> patterns = {
      "",       "A",     "B",    "X*",   "^A",   "A$",   "(",      "\0A"s, "A\0"s,
      ".",      "\xff"s, "AB|Q", "@QX",  "B+",   " ",    "[",      "A{2}", "A.*B",
      "^A.*B$", "^AB$",  ".*",   "B.*$", "A.*A", "^A.*", "A.*@QX", "A.*?B"};
  // Kinds are drawn independently of the group, so a personal kind can stand in a rule with a
  // group and the reverse. "XX" belongs to neither scan and must be ignored.
  const std::vector<std::string> kinds = {"PA", "pa", "PW", "pw", "GA",
                                          "ga", "GW", "gw", "Pa", "XX"};
  Random random(20240601);
  for (int round = 0; round < 250; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    MemoryTable table(&keys);
    std::vector<int32_t> refs;
    for (size_t n = random.Below(30); n > 0; --n) {
      FilterRule rule = MakeRule(random.Pick(users), random.Pick(groups), random.Pick(patterns),
                                 random.Pick(patterns), random.Pick(kinds),
                                 static_cast<uint8_t>(random.Below(2)));
      if (random.Below(8) == 0) {
        // An entry whose key is not its record's: any length, any bytes.
        table.AddEntry(
            CutText(table.BuildKey(rule.data(), 1), random.Below(146)) + random.Text(kBytes, 3),
            rule);
      } else {
        // Refs are collected just for rules stored under their own key, so the unreadable record
        // chosen below is one of these.
        refs.push_back(table.Add(rule));
      }
    }
    // The test for empty has to come first, because Pick cannot draw from an empty list.
    if (!refs.empty() && random.Below(3) == 0) table.Unreadable.insert(random.Pick(refs));
    if (random.Below(4) == 0) {
      table.FailSearches = true;
      FilterRule rule =
          MakeRule("HANS WURST", random.Pick(groups), random.Pick(patterns), "", "", 0);
      // Searches fail from this key on. It need not be the key of a stored rule, so the failure
      // can fall between two entries.
      table.FailingFrom = table.BuildKey(rule.data(), 1);
    }
    // The odd spelling checks that the user's name is matched without regard to case, as the
    // stored names are upper case.
    const std::string user = random.Below(5) == 0 ? "hans wursT" : "Hans Wurst";
    const std::string box = random.Below(4) == 0 ? "" : "QX";

    // One capture spans all 40 messages, so the later comparison also covers the order of the
    // lines.
    ConsoleCapture walk_console;
    std::vector<int> walk_outcomes;
    std::vector<std::vector<std::string>> messages;
    for (int m = 0; m < 40; ++m) {
      // The three texts are sender, subject and group. A third of the groups come from the list
      // used for the rules, as random bytes alone would seldom name one of them.
      messages.push_back({random.Text(kBytes, 5), random.Text(kBytes, 5),
                          random.Below(3) == 0 ? random.Pick(groups) : random.Text(kBytes, 3)});
    }
    // Found once per table, after the unreadable record and the failing searches are set up. The
    // matcher reads the user's rules ahead and ends at a damaged entry, whereas the walk would
    // search its way past it, so the walk is told where to stop.
    const std::string damaged_from = FirstDamagedEntry(table, user);
    for (const auto& message : messages) {
      // 7 is no value a rule here can hold (they have 0 or 1), so it shows whether a call without
      // a match left the variable alone.
      uint8_t delete_all = 7;
      const bool personal =
          WalkPersonal(table, box, user, message[0], message[1], delete_all, damaged_from);
      uint8_t group_delete_all = 7;
      const bool group = WalkMatch(table, user, &message[2], message[0], message[1],
                                   group_delete_all, damaged_from);
      // Packs four results into separate decimal digits. Nothing caught gives 77; a personal match
      // with DeleteAll 1 and no group match gives 100 + 10 + 7 = 117; a group match with DeleteAll
      // 0 alone gives 1000 + 70 + 0 = 1070.
      walk_outcomes.push_back(personal * 100 + delete_all * 10 + group * 1000 + group_delete_all);
    }
    // Taken before the matchers run, so their lines cannot mix with those of the walk.
    const std::string walk_lines = walk_console.Take();

    // With its sets, with the patterns spread over many small sets, and
    // with sets too small to compile, where every rule is tried alone.
    for (const int64_t set_memory : {RuleMatcher::kSetMemory, kSmallSets, kNoSets}) {
      SCOPED_TRACE("set memory " + std::to_string(set_memory));
      ConsoleCapture matcher_console;
      std::vector<int> matcher_outcomes;
      // Built while the capture is already active: a line printed while the rules are read would
      // show up as a difference from the walk.
      RuleMatcher matcher(table, box, user, set_memory);
      for (const auto& message : messages) {
        uint8_t delete_all = 7;
        const bool personal = matcher.MatchPersonalRules(message[0], message[1], delete_all);
        uint8_t group_delete_all = 7;
        const bool group =
            matcher.MatchGroupRules(message[2], message[0], message[1], group_delete_all);
        matcher_outcomes.push_back(personal * 100 + delete_all * 10 + group * 1000 +
                                   group_delete_all);
      }
      const std::string matcher_lines = matcher_console.Take();
      EXPECT_EQ(walk_outcomes, matcher_outcomes);
      EXPECT_EQ(walk_lines, matcher_lines);
    }
  }
}

// One rule table and one message with the expected result. Group is used just when GroupMail is
// true, and DeleteAll is compared just when Caught is true, so its 0 in the other cases says
// nothing.
struct Case {
  const char* Name;
  std::vector<FilterRule> Rules;
  bool GroupMail;
  std::string Group, Sender, Subject;
  bool Caught;
  uint8_t DeleteAll;
  std::string Console;
};

TEST(RuleMatcherTest, Cases) {
  const KeyDescriptionSet keys = InstallationKeys();
  // The arguments of MakeRule are user, group, sender pattern, subject pattern, kind and
  // DeleteAll.
  const FilterRule meier_pa = MakeRule("HANS WURST", "", "MEIER", "", "PA", 1);
  const FilterRule meier_text = MakeRule("HANS WURST", "", "MEIER", "", "pa", 0);
  const FilterRule hallo_pw = MakeRule("HANS WURST", "", "", "HALLO", "pw", 0);
  const FilterRule test_ga = MakeRule("HANS WURST", "TEST", "MEIER", "", "GA", 1);
  const FilterRule andere_ga = MakeRule("HANS WURST", "ANDERE", "MEIER", "", "GA", 1);
  // This name begins with the whole of "HANS WURST", so a comparison over the length of the name
  // instead of the full key field would wrongly apply the rule.
  const FilterRule other_user = MakeRule("HANS WURSTEL", "", "MEIER", "", "PA", 1);
  // The order in which a case lists its rules does not matter, since key order decides: an empty
  // sender pattern sorts before "MEIER", so the subject rule wins although it is listed second.
  // For "A*" on "KARLMEIER@XY" the first match is the empty one before the "K"; that rule does not
  // count, although an "A" follows, and "MEIER" decides.
  const std::vector<Case> cases = {
      {"sender rule drops",
       {meier_pa},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       1,
       "Match: \"MEIER\" -> \"KARLMEIER@XY\"\r\n"},
      {"lower-case kind cuts",
       {meier_text},
       false,
       "",
       "HANSMEIER@XY",
       "X",
       true,
       0,
       "Match: \"MEIER\" -> \"HANSMEIER@XY\"\r\n"},
      {"own box is exempt",
       {meier_pa},
       false,
       "",
       "EVAMEIER@QX",
       "HALLO",
       false,
       0,
       "Nicht Filtern: EVAMEIER@QX\r\n"},
      {"own box anywhere in the sender",
       {meier_pa},
       false,
       "",
       "MEIER@QXY",
       "HALLO",
       false,
       0,
       "Nicht Filtern: MEIER@QXY\r\n"},
      {"no subject is exempt",
       {meier_pa},
       false,
       "",
       "KARLMEIER@XY",
       "",
       false,
       0,
       "Nicht Filtern: KARLMEIER@XY\r\n"},
      {"no sender is exempt", {hallo_pw}, false, "", "", "HALLO", false, 0, "Nicht Filtern: \r\n"},
      {"subject rule comes first in key order",
       {meier_pa, hallo_pw},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       0,
       "Match: \"HALLO\" -> \"HALLO\"\r\n"},
      {"another user's rule never applies",
       {other_user},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       false,
       0,
       ""},
      {"group rules skipped for personal mail",
       {test_ga},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       false,
       0,
       ""},
      {"group rule of the group",
       {test_ga, andere_ga},
       true,
       "TEST",
       "KARLMEIER@QX",
       "",
       true,
       1,
       "Match: \"MEIER\" -> \"KARLMEIER@QX\"\r\n"},
      {"group rule of another group",
       {andere_ga},
       true,
       "TEST",
       "KARLMEIER@XY",
       "HALLO",
       false,
       0,
       ""},
      {"personal rules never apply to group mail",
       {meier_pa},
       true,
       "",
       "KARLMEIER@XY",
       "HALLO",
       false,
       0,
       ""},
      {"empty match is no match",
       {MakeRule("HANS WURST", "", "X*", "", "PA", 1)},
       false,
       "",
       "ABC",
       "HALLO",
       false,
       0,
       ""},
      {"of two matching sender rules the first in key order decides",
       {MakeRule("HANS WURST", "", "KARL", "", "PA", 0), meier_pa},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       0,
       "Match: \"KARL\" -> \"KARLMEIER@XY\"\r\n"},
      {"of two rules with one pattern the first in key order decides",
       {MakeRule("HANS WURST", "", "MEIER", "A", "PA", 1),
        MakeRule("HANS WURST", "", "MEIER", "B", "PA", 0)},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       1,
       "Match: \"MEIER\" -> \"KARLMEIER@XY\"\r\n"},
      {"a group's first rule holds a pattern seen later in the set",
       {meier_pa, MakeRule("HANS WURST", "TEST", "KARL", "", "GA", 0), test_ga},
       true,
       "TEST",
       "KARLMEIER@XY",
       "",
       true,
       0,
       "Match: \"KARL\" -> \"KARLMEIER@XY\"\r\n"},
      {"a pattern that occurs only as an empty first match, then a match",
       {MakeRule("HANS WURST", "", "A*", "", "PA", 0), meier_pa},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       1,
       "Match: \"MEIER\" -> \"KARLMEIER@XY\"\r\n"},
      {"a pattern that may match empty decides by its own search",
       {MakeRule("HANS WURST", "", "(MEIER)?@XY", "", "pa", 0)},
       false,
       "",
       "KARLMEIER@XY",
       "HALLO",
       true,
       0,
       "Match: \"(MEIER)?@XY\" -> \"KARLMEIER@XY\"\r\n"},
      {"a pattern the set refuses, then a match",
       {MakeRule("HANS WURST", "", "(", "", "PA", 0), meier_pa},
       false,
       "",
       "(KARLMEIER@XY",
       "HALLO",
       true,
       1,
       "Match: \"MEIER\" -> \"(KARLMEIER@XY\"\r\n"},
      {"faulty pattern never matches",
       {MakeRule("HANS WURST", "", "(", "", "PA", 1)},
       false,
       "",
       "(",
       "HALLO",
       false,
       0,
       ""},
  };
  for (const Case& c : cases) {
    for (const int64_t set_memory : {RuleMatcher::kSetMemory, kSmallSets, kNoSets}) {
      SCOPED_TRACE(std::string(c.Name) + ", set memory " + std::to_string(set_memory));
      MemoryTable table(&keys);
      // The rules must be in the table before the matcher is built, because it reads them then and
      // does not look again for each message.
      for (const FilterRule& rule : c.Rules) table.Add(rule);
      ConsoleCapture console;
      RuleMatcher matcher(table, "QX", "Hans Wurst", set_memory);
      uint8_t delete_all = 0;
      const bool caught = c.GroupMail
                              ? matcher.MatchGroupRules(c.Group, c.Sender, c.Subject, delete_all)
                              : matcher.MatchPersonalRules(c.Sender, c.Subject, delete_all);
      // The console is compared for uncaught messages too, which separates an exempt message
      // ("Nicht Filtern") from one that no rule matched (no output).
      EXPECT_EQ(console.Take(), c.Console);
      EXPECT_EQ(caught, c.Caught);
      if (caught) {
        EXPECT_EQ(delete_all, c.DeleteAll);
      }
    }
  }
}

// Patterns too many for one set are spread over several, each rule still
// found by its own pattern and in key order. (Plain text joined by ".*"
// needs no set: these patterns are of other forms.)
TEST(RuleMatcherTest, PatternsTooManyForOneSetAreSpreadOverSeveral) {
  const KeyDescriptionSet keys = InstallationKeys();
  MemoryTable table(&keys);
  for (int i = 0; i < 40; ++i) {
    // The numbers 100 to 139 all have three digits, so none is the beginning of another and each
    // text can match just the pattern with its own number.
    const std::string number = std::to_string(100 + i);
    // DeleteAll alternates, so taking the neighbouring rule by mistake shows in the result as well
    // as in the console line.
    table.Add(
        MakeRule("HANS WURST", "", "N" + number + "+", "", "PA", static_cast<uint8_t>(i % 2)));
    table.Add(MakeRule("HANS WURST", "", "", "S" + number + ".+", "PW", 1));
  }
  RuleMatcher one(table, "QX", "Hans Wurst");
  RuleMatcher many(table, "QX", "Hans Wurst", kSmallSets);
  // The 80 patterns fit into two sets with the default memory; with 6000 the same rules must need
  // more than four, or the test would not exercise the spreading.
  EXPECT_EQ(one.SetCount(), 2u);
  EXPECT_GT(many.SetCount(), 4u);
  for (int i = 0; i < 40; ++i) {
    const std::string number = std::to_string(100 + i);
    // The subject rules come first in key order (empty sender pattern).
    const std::string subject = i % 3 == 0 ? "S" + number + "X" : "HALLO";
    for (RuleMatcher* matcher : {&one, &many}) {
      SCOPED_TRACE("rule " + number + (matcher == &one ? ", one set" : ", many sets"));
      ConsoleCapture console;
      uint8_t delete_all = 7;
      // For i = 6 both rules match: sender "AN106@XY" and subject "S106X". The subject rule must
      // win, giving DeleteAll 1 where the sender rule has 0. For i = 4 the subject is "HALLO", so
      // "N104+" decides with DeleteAll 0.
      EXPECT_TRUE(matcher->MatchPersonalRules("AN" + number + "@XY", subject, delete_all));
      if (i % 3 == 0) {
        EXPECT_EQ(console.Take(), "Match: \"S" + number + ".+\" -> \"" + subject + "\"\r\n");
        EXPECT_EQ(delete_all, 1);
      } else {
        EXPECT_EQ(console.Take(), "Match: \"N" + number + "+\" -> \"AN" + number + "@XY\"\r\n");
        EXPECT_EQ(delete_all, i % 2);
      }
    }
  }
}

// Where the sets hold many expressions, their answers for texts seen
// before are kept (and forgotten when too many): every answer, on texts
// that come back and on more texts than are kept, is that of each rule
// tried alone (fixed seed).
TEST(RuleMatcherTest, KeptAnswersOfTheSetsAreThoseOfEachRuleAlone) {
  const KeyDescriptionSet keys = InstallationKeys();
  MemoryTable table(&keys);
  for (int i = 0; i < 100; ++i) {
    const std::string number = std::to_string(100 + i);
    table.Add(
        MakeRule("HANS WURST", "", "N" + number + "+", "", "PA", static_cast<uint8_t>(i % 2)));
    table.Add(MakeRule("HANS WURST", "", "", "^S" + number + "[0-9]", "PW", 1));
  }
  table.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 0));
  RuleMatcher sets(table, "QX", "Hans Wurst");
  RuleMatcher alone(table, "QX", "Hans Wurst", kNoSets);
  // Confirms that the two matchers really work in different ways; if both used sets, or neither
  // did, their agreement would prove nothing.
  EXPECT_EQ(sets.SetCount(), 2u);
  EXPECT_EQ(alone.SetCount(), 0u);
  Random random(20270104);
  for (int m = 0; m < 12000; ++m) {
    // About 6000 distinct senders, more than are kept; subjects repeat.
    const std::string sender = (random.Below(4) == 0 ? "KARLMEIER" : "AN") +
                               std::to_string(random.Below(150) + 80) + "@" +
                               std::to_string(random.Below(40));
    // The numbers run from 80 to 229 while the rules cover 100 to 199, so both hits and misses are
    // asked for again: "S1502" is caught by "^S150[0-9]", "S801" and "S2101" by no subject rule.
    // With 150 numbers and 3 last digits there are at most 450 subjects.
    const std::string subject =
        "S" + std::to_string(random.Below(150) + 80) + std::to_string(random.Below(3));
    std::string lines[2];
    int outcomes[2];
    // Both matchers live through the whole loop and get the same messages in the same order, so
    // answers kept from earlier messages are put to use.
    RuleMatcher* matchers[2] = {&sets, &alone};
    for (int k = 0; k < 2; ++k) {
      ConsoleCapture console;
      uint8_t delete_all = 7;
      outcomes[k] = matchers[k]->MatchPersonalRules(sender, subject, delete_all) * 10 + delete_all;
      lines[k] = console.Take();
    }
    // Stops at the first difference, since the messages after it would mostly repeat the same
    // failure, and names the two texts that led to it.
    ASSERT_EQ(outcomes[0], outcomes[1]) << sender << ", " << subject;
    ASSERT_EQ(lines[0], lines[1]) << sender << ", " << subject;
  }
}

TEST(RuleMatcherTest, ReadsTheTableOnceForAllMessages) {
  const KeyDescriptionSet keys = InstallationKeys();
  MemoryTable table(&keys);
  table.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  table.Add(MakeRule("HANS WURST", "TEST", "MEIER", "", "GA", 1));
  table.Add(MakeRule("OTTO", "", "MEIER", "", "PA", 1));
  RuleMatcher matcher(table, "QX", "Hans Wurst");
  // The personal and the group rule of the user are both held; the rule of OTTO is not.
  EXPECT_EQ(matcher.EntryCount(), 2u);
  // The count is noted after the matcher is built, so the searches needed for reading the rules
  // are left out and the 200 calls below must add none.
  const int searches = table.Searches;
  // Keeps the lines of the matching calls out of the test's own output; what they say is not
  // checked here.
  ConsoleCapture console;
  uint8_t delete_all = 0;
  for (int i = 0; i < 100; ++i) {
    matcher.MatchPersonalRules("KARLMEIER@XY", "HALLO", delete_all);
    matcher.MatchGroupRules("TEST", "KARLMEIER@XY", "HALLO", delete_all);
  }
  console.Take();
  EXPECT_EQ(table.Searches, searches);
}

}  // namespace
}  // namespace wortsieb
