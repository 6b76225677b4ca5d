// ScanFile on an upload in a scratch directory, with the table of the
// fixture: which lines open a command mail, how its sender and box are
// read, what a forged sender's warning quotes, and the line-length lines
// of the command block in either of their orders.
#include "mail/scan_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mail/answer_file.h"
#include "mail/answer_lines.h"
#include "mail/line_length_lines.h"
#include "mail_fixture.h"
#include "util/banner.h"
#include "util/run_clock.h"

namespace wortsieb::testing {
namespace {

using Lines = std::vector<std::string>;

// The run started on 4.1.2027 at 10:11, so every mail's date line is
// kDate; message numbers are random and shown as "#O-######".
const char kDate[] = "E202701041011";

std::string Banner() { return ":# " + std::string(BannerText()); }

Lines AnswerTo(const std::string& recipient) {
  return {"#O-######", "A" + recipient, "WRezavazirad-Informationen", kDate};
}
Lines WarningHead() {
  return {"#O-######", "ASysop @ QX", "WRezavazirad-Warnung", kDate, ":Einbruchsversuch!"};
}
Lines Join(const std::vector<Lines>& parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::string StoredLine(const std::string& user, const std::string& sender) {
  std::string key = RuleKey(user, "", sender);
  key.erase(key.find_last_not_of(' ') + 1);
  return "Speichere: " + key;
}

class ScanTest : public MailTest {
 protected:
  void SetUp() override {
    MailTest::SetUp();
    SetRunClockFrom(RunClock{4, 1, 20, 27, 10, 11, 0});
  }

  // Scans the upload (UTF-8 lines, written as code page 437 with CR LF)
  // for the box QX: the answer file's lines and the console lines.
  Outcome Scan(const Lines& upload, int32_t default_line_length = 76) {
    const std::string scanned = scratch_.Path("upload.txt");
    const std::string answer = scratch_.Path("answer.txt");
    {
      std::ofstream out(scanned, std::ios::binary);
      for (const std::string& line : upload) out << Cp437(line) << "\r\n";
    }
    Outcome outcome;
    {
      ConsoleCapture console;
      ScanFile({.Table = *table_,
                .Config = config_,
                .BoxId = "QX",
                .DefaultLineLength = default_line_length,
                .Answer = AnswerOutputNames(answer),
                .ScannedFile = scanned});
      for (const std::string& line : ConsoleLines(console.Take())) {
        outcome.Console.push_back(Utf8FromCp437(line));
      }
    }
    std::ifstream in(answer, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    EXPECT_TRUE(text.empty() || text.ends_with("\r\n"));
    static const std::regex kNumber("#O-[0-8][0-9]{5}");
    for (const std::string& line : ConsoleLines(text)) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
      outcome.Answer.push_back(std::regex_match(line, kNumber) ? "#O-######" : Utf8FromCp437(line));
    }
    return outcome;
  }
};

struct ScanCase {
  std::string Name;
  Lines Upload;
  Lines Answer;
  Lines Console;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.Name; }

class ScanCases : public ScanTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanCases, AnswerFileAndConsole) {
  const ScanCase& c = GetParam();
  const Outcome outcome = Scan(c.Upload);
  EXPECT_EQ(outcome.Answer, c.Answer);
  EXPECT_EQ(outcome.Console, c.Console);
}

const std::string kLong(254, 'y');

std::vector<ScanCase> Cases() {
  const Lines listed = {":# Eingestellte Filter:", ":zl=0", ":PA+MEIER"};
  const Lines stored_and_listed = {StoredLine("HANS WURST", "MEIER"), "PM an: HANS WURST"};
  return {
      {"OnlyUpperCaseHashPOpensACommandMail",
       {"#p0001", "VHans Wurst @ QX", ":PA+Meier", ":f?", "#"},
       {"#CMD", ":PN", "#"},
       {}},
      // Any block line ends a mail; lines up to the next "#P" are skipped.
      {"BlockLinesEndTheMail",
       {"#P1", "VHans Wurst @ QX", ":PA+Meier", "#A2", "VHans Wurst @ QX", ":PA+Huber", "#P3",
        "VHans Wurst @ QX", ":f?"},
       Join({{"#CMD", ":PN", ":UWHANS WURST=+76"},
             AnswerTo("Hans Wurst @ QX"),
             {Banner()},
             AnswerTo("Hans Wurst @ QX"),
             listed,
             {Banner(), "#"}}),
       stored_and_listed},
      // The first "V" line names the sender, wherever it stands.
      {"FirstSenderLineCounts",
       {"#P1", ":PA+Meier", "VHans Wurst @ QX", "VEva Huber @ XY", ":f?", "#"},
       Join({{"#CMD", ":PN", ":UWHANS WURST=+76"},
             AnswerTo("Hans Wurst @ QX"),
             listed,
             {Banner(), "#"}}),
       stored_and_listed},
      // Name and box in any case and spacing; the answer goes to the
      // sender as written.
      {"SenderReadLoosely",
       {"#P1", "V  hans wurst  @qx", ":PA+Meier", ":f?", "#"},
       Join({{"#CMD", ":PN", ":UWHANS WURST=+76"},
             AnswerTo("  hans wurst  @qx"),
             listed,
             {Banner(), "#"}}),
       stored_and_listed},
      // The box is the first 20 characters behind the "@", trimmed.
      {"BoxCutToTwentyCharacters",
       {"#P1", "VHans Wurst @ QX" + std::string(20, ' ') + "YY", ":PA+Meier", ":f?", "#"},
       Join({{"#CMD", ":PN", ":UWHANS WURST=+76"},
             AnswerTo("Hans Wurst @ QX" + std::string(20, ' ') + "YY"),
             listed,
             {Banner(), "#"}}),
       stored_and_listed},
      // A forged sender: nothing is carried out, the sysop gets the mail
      // quoted whole, each line cut to what an answer line holds.
      {"SecondBoxIsForged",
       {"#P1", "VHans Wurst @ QX @ YY", ":PA+Meier", ":" + kLong, "#"},
       Join({{"#CMD", ":PN"},
             WarningHead(),
             {":#P1", ":VHans Wurst @ QX @ YY", "::PA+Meier", "::" + kLong.substr(0, 253), "#"}}),
       {}},
      {"NoSenderLineIsForged",
       {"#P1", ":f?", "#"},
       Join({{"#CMD", ":PN"}, WarningHead(), {":#P1", "::f?", "#"}}),
       {}},
      // A mail whose lines are no commands gets its answer only when
      // another mail needs one.
      {"TextWithoutCommandsIsNotAnswered",
       {"#P1", "VHans Wurst @ QX", "WHallo", ":Guten Tag", "#"},
       {"#CMD", ":PN", "#"},
       {}},
  };
}

INSTANTIATE_TEST_SUITE_P(Mail, ScanCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

// A line break in a text of the table (another program may have written
// it) becomes a blank: no text can make a line of the answer file.
TEST_F(ScanTest, TextsOfTheTableStayOnTheirLine) {
  Store({"HANS WURST", "", "A\r#\nB", ""});
  const Outcome outcome = Scan({"#P1", "VHans Wurst @ QX", ":f?", "#"});
  EXPECT_EQ(outcome.Answer,
            Join({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                  AnswerTo("Hans Wurst @ QX"),
                  {":# Eingestellte Filter:", ":zl=0", ":PA+A # B", Banner(), "#"}}));
}

// The command block by the default line length and the users' own: the
// first rule of each user in key order tells; collected in the answer the
// users come out last first, written straight into a file first first.
struct LineLengthCase {
  int32_t Default;
  Lines Collected;  // behind "#CMD", ":PN"
};

void PrintTo(const LineLengthCase& c, std::ostream* out) { *out << c.Default; }

class LineLengthLines : public ScanTest, public ::testing::WithParamInterface<LineLengthCase> {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    Store({"EVA", "", "A", "", "PA", 1, 500});
    Store({"HUBER", "", "A", ""});
    Store({"MEIER", "", "A", "", "PA", 1, 0});
    Store({"MEIER", "", "B", "", "PA", 1, 100});
    Store({"OTTO", "", "A", "", "PA", 1, -3});
  }
};

TEST_P(LineLengthLines, ByDefaultAndFirstRule) {
  const LineLengthCase& c = GetParam();
  AnswerLines collected;
  collected.Add("#CMD");
  collected.Add(":PN");
  collected.Add("#");
  WriteLineLengthLines(*table_, c.Default, collected);
  EXPECT_EQ(Lines(collected.begin(), collected.end()), Join({{"#CMD", ":PN"}, c.Collected, {"#"}}));

  // An answer file without mails gets them straight from the table.
  Lines written = c.Collected;
  std::reverse(written.begin(), written.end());
  EXPECT_EQ(Scan({"#"}, c.Default).Answer, Join({{"#CMD", ":PN"}, written, {"#"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Mail, LineLengthLines,
    ::testing::Values(
        LineLengthCase{-1, {}}, LineLengthCase{35, {}},
        LineLengthCase{36, {":UWOTTO=+36", ":UWMEIER=+36", ":UWHUBER=+36", ":UWEVA=+500"}},
        LineLengthCase{254, {":UWOTTO=+254", ":UWMEIER=+254", ":UWHUBER=+254", ":UWEVA=+500"}},
        LineLengthCase{255, {":UWOTTO=+254", ":UWMEIER=+254", ":UWHUBER=+254", ":UWEVA=+500"}}));

}  // namespace
}  // namespace wortsieb::testing
