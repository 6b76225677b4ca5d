// The mail commands one line at a time against a table in a scratch
// directory: how each command cuts its arguments out of the line, what it
// stores, finds or removes, and the exact lines of its answer and of the
// console. The sender is HANS WURST of the box QX.
#include "mail/mail_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail_fixture.h"
#include "store/filter_rule.h"
#include "util/cp437.h"

namespace wortsieb::testing {
namespace {

using Lines = std::vector<std::string>;

// The console line of a stored rule: its key without the blanks that end it.
std::string StoredLine(const std::string& user, const std::string& group, const std::string& sender,
                       const std::string& subject) {
  std::string key = RuleKey(user, group, sender, subject);
  key.erase(key.find_last_not_of(' ') + 1);
  return "Speichere: " + key;
}

struct AddCase {
  std::string Line;
  Lines Rules;   // the table afterwards, as RuleText
  Lines Answer;  // what the answer got
};

void PrintTo(const AddCase& c, std::ostream* out) { *out << c.Line; }

class AddCommands : public MailTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCommands, ArgumentsTestsAndAnswer) {
  const AddCase& c = GetParam();
  const Outcome outcome = Command(c.Line);
  EXPECT_EQ(Rules(), c.Rules);
  EXPECT_EQ(outcome.Answer, c.Answer);
  EXPECT_EQ(AnswerWanted(), !c.Answer.empty());
  if (c.Rules.empty()) {
    EXPECT_EQ(outcome.Console, Lines{});
  } else {
    // The stored rule is told with its key, the answer says nothing of it.
    FilterRule stored;
    RuleCursor all = RuleCursor::All(*table_);
    ASSERT_TRUE(all.AtRule() && all.Read(stored));
    EXPECT_EQ(outcome.Console,
              Lines{StoredLine(Utf8FromCp437(stored.UserName()), Utf8FromCp437(stored.Group()),
                               Utf8FromCp437(stored.SenderPattern()),
                               Utf8FromCp437(stored.SubjectPattern()))});
  }
}

const std::string k60(60, 'x');
const std::string k40(40, 'b');

INSTANTIATE_TEST_SUITE_P(
    Mail, AddCommands,
    ::testing::Values(
        // The kind as typed; the case of its first letter says whether the
        // whole message goes.
        AddCase{":PA+Meier", {"HANS WURST||MEIER||PA|1|0"}, {}},
        AddCase{":pa+Meier", {"HANS WURST||MEIER||pa|0|0"}, {}},
        AddCase{":pA+Meier", {"HANS WURST||MEIER||pA|0|0"}, {}},
        AddCase{":Pa+ Me ier ", {"HANS WURST||MEIER||Pa|1|0"}, {}},
        AddCase{":PA+müller", {"HANS WURST||MÜLLER||PA|1|0"}, {}},
        // PA+: the text behind the first "@" must name another box.
        AddCase{":PA+Hans Wurst @ XY", {"HANS WURST||HANSWURST@XY||PA|1|0"}, {}},
        AddCase{":PA+Meier@XY@QX", {"HANS WURST||MEIER@XY@QX||PA|1|0"}, {}},
        AddCase{
            ":PA+Meier @ qx ", {}, {":PA+Meier @ qx ", ":Fehler: Kein Absender oder Maus-ID=QX."}},
        AddCase{":PA+Meier @", {}, {":PA+Meier @", ":Fehler: Kein Absender oder Maus-ID=QX."}},
        AddCase{":PA+", {"HANS WURST||||PA|1|0"}, {}},
        AddCase{":PA+Meier,Huber", {"HANS WURST||MEIER,HUBER||PA|1|0"}, {}},
        AddCase{":PA+" + k60, {"HANS WURST||" + std::string(50, 'X') + "||PA|1|0"}, {}},
        // PW+: a subject of at least one character that is no blank.
        AddCase{":PW+ Gewinn spiel", {"HANS WURST|||GEWINNSPIEL|PW|1|0"}, {}},
        AddCase{":pw+   ", {}, {":pw+   ", ":Fehler: Kein Betreff."}},
        AddCase{":PW+" + k40, {"HANS WURST|||" + std::string(30, 'B') + "|PW|1|0"}, {}},
        // GA+ and GW+: the group ends at the first ",".
        AddCase{":GA+Test.Gruppe, Meier", {"HANS WURST|TEST.GRUPPE|MEIER||GA|1|0"}, {}},
        AddCase{":ga+Te st,Mei er,X", {"HANS WURST|TEST|MEIER,X||ga|0|0"}, {}},
        AddCase{":GA+Test,Meier @ XY", {"HANS WURST|TEST|MEIER@XY||GA|1|0"}, {}},
        AddCase{":GA+Test,QX", {"HANS WURST|TEST|QX||GA|1|0"}, {}},
        AddCase{":GA+Meier", {}, {":GA+Meier", ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX."}},
        AddCase{
            ":GA+,Meier", {}, {":GA+,Meier", ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX."}},
        AddCase{
            ":GA+Test, ", {}, {":GA+Test, ", ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX."}},
        // Any "@" + own box in the sender refuses it, also one that goes on.
        AddCase{":GA+Test,Meier@qxy",
                {},
                {":GA+Test,Meier@qxy", ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX."}},
        AddCase{":GW+Test,Abc", {"HANS WURST|TEST||ABC|GW|1|0"}, {}},
        AddCase{":gw+Test", {}, {":gw+Test", ":Fehler: Keine Gruppe oder Betreff."}},
        AddCase{":GW+" + k40 + ",x", {"HANS WURST|" + std::string(30, 'B') + "||X|GW|1|0"}, {}},
        // Stored as asked; the answer says that it can never match.
        AddCase{":pa+(",
                {"HANS WURST||(||pa|0|0"},
                {":Fehler: Muster ( ist ungültig, der Filter greift nie."}},
        // No add commands at all.
        AddCase{":PA-Meier", {}, {}}, AddCase{":PX+Meier", {}, {}}, AddCase{":PA*Meier", {}, {}},
        AddCase{"PA+Meier", {}, {}}, AddCase{" :PA+Meier", {}, {}}, AddCase{":PA", {}, {}},
        AddCase{"", {}, {}}));

// The four fields that make key 1 name the rule: storing them again
// replaces the rule with what the new command says, line length included.
TEST_F(MailTest, AnAddOfTheSameFieldsReplacesTheRule) {
  Command(":PA+Meier");
  Command(":zl=80");
  ASSERT_EQ(Rules(), Lines{"HANS WURST||MEIER||PA|1|80"});
  Command(":pa+ meier");
  EXPECT_EQ(Rules(), Lines{"HANS WURST||MEIER||pa|0|0"});
  Command(":pw+Meier");
  EXPECT_EQ(Rules(), (Lines{"HANS WURST|||MEIER|pw|0|0", "HANS WURST||MEIER||pa|0|0"}));
}

struct DeleteCase {
  std::string Line;
  std::string Removed;  // RuleText of the rule that goes; none when empty
  Lines Answer;
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.Line; }

class DeleteCommands : public MailTest, public ::testing::WithParamInterface<DeleteCase> {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    Store({"HANS WURST", "", "MEIER", ""});
    Store({"HANS WURST", "", "", "MEIER", "pw", 0});
    Store({"HANS WURST", "TEST", "MEIER", "", "GA"});
    Store({"HANS WURST", "TEST", "", "ABC", "GW"});
    Store({"HANS WURST", "", "", ""});
    Store({"EVA HUBER", "", "HUBER", ""});
  }
};

TEST_P(DeleteCommands, FindTheRuleByItsFields) {
  const DeleteCase& c = GetParam();
  Lines expected = Rules();
  std::erase(expected, c.Removed);
  const Outcome outcome = Command(c.Line);
  EXPECT_EQ(Rules(), expected);
  EXPECT_EQ(outcome.Answer, c.Answer);
  EXPECT_EQ(AnswerWanted(), !c.Answer.empty());
  if (!c.Removed.empty()) {
    // Told with the key as the index holds it, blanks and all.
    ASSERT_EQ(outcome.Console.size(), 1u);
    const std::string told = "Lösche: ";
    EXPECT_TRUE(outcome.Console[0].starts_with(told)) << outcome.Console[0];
    EXPECT_EQ(outcome.Console[0].size(), told.size() + 140);
  } else {
    EXPECT_EQ(outcome.Console, Lines{});
  }
}

Lines NotThere(const std::string& line) { return {line, ":Isamerror: 10200"}; }

INSTANTIATE_TEST_SUITE_P(
    Mail, DeleteCommands,
    ::testing::Values(DeleteCase{":pa-meier", "HANS WURST||MEIER||PA|1|0", {}},
                      DeleteCase{":pa- Mei er", "HANS WURST||MEIER||PA|1|0", {}},
                      DeleteCase{":pw-Meier", "HANS WURST|||MEIER|pw|0|0", {}},
                      DeleteCase{":ga-Test,Meier", "HANS WURST|TEST|MEIER||GA|1|0", {}},
                      DeleteCase{":gw-te st,abc", "HANS WURST|TEST||ABC|GW|1|0", {}},
                      DeleteCase{":pa-", "HANS WURST||||PA|1|0", {}},
                      // A sender rule is no subject rule, and the rules of
                      // others are not the sender's.
                      DeleteCase{":ga-Test,Abc", "", NotThere(":ga-Test,Abc")},
                      DeleteCase{":gw-Test", "", NotThere(":gw-Test")},
                      DeleteCase{":pa-Huber", "", NotThere(":pa-Huber")},
                      // Delete commands are lower case only.
                      DeleteCase{":Pa-Meier", "", {}}, DeleteCase{":PA-Meier", "", {}}));

TEST(IsOtherCommand, ByTheFirstCharactersExactly) {
  for (const char* line : {":f?", ":f?x", ":zl=", ":zl=80", ":i", ":ich bin", ":q", ":qEva", ":l",
                           ":d", ":r", ":rest"}) {
    EXPECT_TRUE(IsOtherCommand(line)) << line;
  }
  for (const char* line : {":f", ":f!", ":zl", ":z", ":F?", ":ZL=", ":I", ":L", "f?", ":", "",
                           " :i", ":x", ":pa+Meier", ":pa-Meier"}) {
    EXPECT_FALSE(IsOtherCommand(line)) << line;
  }
}

struct LineLengthCase {
  std::string Line;
  int32_t Stored;
};

void PrintTo(const LineLengthCase& c, std::ostream* out) { *out << c.Line; }

class LineLengthCommand : public MailTest, public ::testing::WithParamInterface<LineLengthCase> {};

// Every rule of the sender takes the number, whatever it is, and nobody
// else's rule; nothing is answered.
TEST_P(LineLengthCommand, EveryRuleOfTheSenderCarriesTheNumber) {
  const LineLengthCase& c = GetParam();
  Store({"HANS WURST", "", "A", "", "PA", 1, 40});
  Store({"HANS WURST", "TEST", "", "B", "gw", 0});
  Store({"HANS WURSTEL", "", "C", ""});
  Store({"EVA HUBER", "", "D", ""});
  const Outcome outcome = Command(c.Line);
  const std::string n = std::to_string(c.Stored);
  EXPECT_EQ(Rules(), (Lines{"EVA HUBER||D||PA|1|0", "HANS WURST||A||PA|1|" + n,
                            "HANS WURST|TEST||B|gw|0|" + n, "HANS WURSTEL||C||PA|1|0"}));
  EXPECT_EQ(outcome.Answer, Lines{});
  EXPECT_EQ(outcome.Console, Lines{});
  EXPECT_FALSE(AnswerWanted());
}

INSTANTIATE_TEST_SUITE_P(
    Mail, LineLengthCommand,
    ::testing::Values(LineLengthCase{":zl=80", 80}, LineLengthCase{":zl=  080", 80},
                      LineLengthCase{":zl=$50", 80}, LineLengthCase{":zl=500", 500},
                      LineLengthCase{":zl=-7", -7}, LineLengthCase{":zl=80 ", 0},
                      LineLengthCase{":zl=", 0}, LineLengthCase{":zl=8x", 0},
                      LineLengthCase{":zl=99999999999", 0}));

TEST_F(MailTest, ALineLengthWithoutRulesChangesNothing) {
  Store({"HANS WURSTEL", "", "C", ""});
  const Outcome outcome = Command(":zl=80");
  EXPECT_EQ(Rules(), Lines{"HANS WURSTEL||C||PA|1|0"});
  EXPECT_EQ(outcome.Answer, Lines{});
  EXPECT_FALSE(AnswerWanted());
}

// ":f?" shows the line length of the first rule in key order, then each
// rule as the add command that stores it.
TEST_F(MailTest, OwnListingInKeyOrder) {
  Store({"HANS WURST", "", "MEIER", "", "pA", 0, 0});
  Store({"HANS WURST", "", "", "GEWINN", "PW", 1, 80});
  Store({"HANS WURST", "TEST", "", "ABC", "gw", 0, 80});
  Store({"HANS WURST", "TEST", "MEIER@XY", "", "GA", 1, 80});
  Store({"HANS WURSTEL", "", "KARL", ""});
  const Outcome outcome = Command(":f?");
  EXPECT_EQ(outcome.Answer, (Lines{":# Eingestellte Filter:", ":zl=80", ":PW+GEWINN", ":pA+MEIER",
                                   ":gw+TEST,ABC", ":GA+TEST,MEIER@XY"}));
  EXPECT_EQ(outcome.Console, Lines{"PM an: HANS WURST"});
  EXPECT_TRUE(AnswerWanted());
}

TEST_F(MailTest, OwnListingWithoutRulesAnswersNothing) {
  Store({"HANS WURSTEL", "", "KARL", ""});
  Store({"HANS", "", "KARL", ""});
  const Outcome outcome = Command(":f? bitte");
  EXPECT_EQ(outcome.Answer, Lines{});
  EXPECT_EQ(outcome.Console, Lines{});
  EXPECT_FALSE(AnswerWanted());
}

TEST(RuleLine, RepeatsTheAddCommandWithTheKindAsStored) {
  struct Case {
    FilterRuleFields Fields;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {{"U", "G", "S", "T", "PA"}, ":PA+S"},   {{"U", "G", "S", "T", "pw"}, ":pw+T"},
      {{"U", "G", "S", "T", "Ga"}, ":Ga+G,S"}, {{"U", "G", "S", "T", "gW"}, ":gW+G,T"},
      {{"U", "", "", "", "GA"}, ":GA+,"},      {{"U", "G", "S", "T", "XY"}, ""},
      {{"U", "G", "S", "T", ""}, ""},          {{"U", "G", "S A ", "T", "pa"}, ":pa+S A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleLine(FilterRule::FromFields(c.Fields)), c.Line) << c.Fields.Kind;
  }
}

// The sysop commands for a sender the configuration does not name: as if
// the lines were text.
TEST_F(MailTest, SysopCommandsOfOthersDoNothing) {
  Sysop("OPA Eva Huber @ QX, Hans Wurstel");
  Store({"EVA HUBER", "", "D", ""});
  for (const char* line : {":l", ":qEva Huber", ":dEva Huber", ":r"}) {
    const Outcome outcome = Command(line);
    EXPECT_EQ(outcome.Answer, Lines{}) << line;
    EXPECT_EQ(outcome.Console, Lines{}) << line;
  }
  EXPECT_EQ(Rules(), Lines{"EVA HUBER||D||PA|1|0"});
  EXPECT_FALSE(AnswerWanted());
}

class SysopCommands : public MailTest {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    Sysop("OPA Hans Wurst @ QX");
    Store({"EVA HUBER", "", "", "GEWINN", "pw", 0});
    Store({"EVA HUBER", "TEST", "", "ABC", "GW"});
    Store({"EVA HUBERT", "", "X", ""});
    Store({"HANS WURST", "", "MEIER", ""});
  }
};

TEST_F(SysopCommands, ListingOfTheWholeTable) {
  const Outcome outcome = Command(":list");
  EXPECT_EQ(outcome.Answer,
            (Lines{":# Kommando: l", ":# EVA HUBER", ":pw+GEWINN", ":# EVA HUBER", ":GW+TEST,ABC",
                   ":# EVA HUBERT", ":PA+X", ":# HANS WURST", ":PA+MEIER"}));
  EXPECT_EQ(outcome.Console, Lines{"PM an: HANS WURST, Kommando: l"});
  EXPECT_TRUE(AnswerWanted());
}

TEST_F(MailTest, SysopListingOfAnEmptyTable) {
  Sysop("OPA Hans Wurst");
  const Outcome outcome = Command(":l");
  EXPECT_EQ(outcome.Answer, Lines{":# Kommando: l"});
  EXPECT_EQ(outcome.Console, Lines{});
  EXPECT_TRUE(AnswerWanted());
}

// The name behind ":q" and ":d" is trimmed and upper-cased, and names one
// user exactly.
TEST_F(SysopCommands, QueryOfOneUser) {
  Outcome outcome = Command(":q  eva huber ");
  EXPECT_EQ(outcome.Answer, (Lines{":# Kommando: q", ":# EVA HUBER", ":pw+GEWINN", ":# EVA HUBER",
                                   ":GW+TEST,ABC"}));
  EXPECT_EQ(outcome.Console, Lines{"PM an: HANS WURST, Kommando: q"});
  outcome = Command(":qEva");
  EXPECT_EQ(outcome.Answer, Lines{":# Kommando: q"});
  EXPECT_EQ(outcome.Console, Lines{});
}

TEST_F(SysopCommands, DeletionOfOneUser) {
  const Outcome outcome = Command(":d eva huber");
  EXPECT_EQ(outcome.Answer,
            (Lines{":# Kommando: d  eva huber", ":# Lösche: EVA HUBER", ":# Lösche: EVA HUBER"}));
  EXPECT_EQ(outcome.Console, Lines{"PM an: HANS WURST, Kommando: d"});
  EXPECT_EQ(Rules(), (Lines{"EVA HUBERT||X||PA|1|0", "HANS WURST||MEIER||PA|1|0"}));
  EXPECT_TRUE(AnswerWanted());
}

// The console names the command as soon as the search finds any key at or
// behind the name, also one of another user.
TEST_F(SysopCommands, DeletionOfAUserWithoutRules) {
  Outcome outcome = Command(":dEva");
  EXPECT_EQ(outcome.Answer, Lines{":# Kommando: d Eva"});
  EXPECT_EQ(outcome.Console, Lines{"PM an: HANS WURST, Kommando: d"});
  outcome = Command(":dZorro");
  EXPECT_EQ(outcome.Answer, Lines{":# Kommando: d Zorro"});
  EXPECT_EQ(outcome.Console, Lines{});
  EXPECT_EQ(Rules().size(), 4u);
}

TEST_F(SysopCommands, ReorganisationKeepsEveryRule) {
  const Lines before = Rules();
  const Outcome outcome = Command(":r");
  EXPECT_EQ(outcome.Answer, Lines{":# Daten reorganisiert"});
  ASSERT_FALSE(outcome.Console.empty());
  EXPECT_EQ(outcome.Console[0], "PM an: HANS WURST, Kommando: r");
  EXPECT_EQ(Rules(), before);
  EXPECT_TRUE(AnswerWanted());
}

}  // namespace
}  // namespace wortsieb::testing
