// "-s" on missing and unwritable files, a table that cannot be opened, and
// uploads of hostile or merely odd bytes: every mail still gets its answer
// or warning, nothing from an upload forges a line of the answer file, and
// the program ends normally.
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "scan_box.h"
#include "util/banner.h"

namespace wortsieb::testing {
namespace {

std::string Banner() { return ":# " + std::string(BannerText()); }

size_t CountLinesLike(const std::vector<std::string>& lines, const std::regex& form) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return std::regex_match(line, form); }));
}

// The frame every answer file has: "#CMD", ":PN" first, "#" last, CR LF
// throughout.
void ExpectSoundAnswerFile(const std::vector<std::string>& lines, bool all_crlf) {
  EXPECT_TRUE(all_crlf);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "#CMD");
  EXPECT_EQ(lines[1], ":PN");
  EXPECT_EQ(lines.back(), "#");
}

TEST(ScanFiles, MissingUploadLeavesTheAnswerFileAlone) {
  ScanBox box;
  box.Write("answer.txt", "old answer\r\n");
  const ProgramRun run = box.Run({"-s", "QX", "76", "answer.txt", "missing.txt"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(ActionLines(run.Out),
            std::vector<std::string>{"Scannen: missing.txt existiert nicht!"});
  EXPECT_EQ(box.Read("answer.txt"), "old answer\r\n");
}

TEST(ScanFiles, UncreatableAnswerFileRunsNoCommand) {
  ScanBox box;
  box.Write("upload.txt", Upload({"#P1", "VHans Wurst @ QX", ":PA+Meier", ":i", "#"}));
  const ProgramRun run = box.Run({"-s", "QX", "76", "nodir/answer.txt", "upload.txt"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(
      ActionLines(run.Out),
      (std::vector<std::string>{"Scannen: nodir/answer.txt konnte nicht erzeugt werden!",
                                "Scannen: Leeres nodir/answer.txt konnte nicht erzeugt werden!"}));
  // The table is untouched: a later scan lists no rule.
  const ProgramRun check = box.Scan(Upload({"#P1", "VHans Wurst @ QX", ":f?", "#"}));
  ExpectAnswer(box, check, {"#CMD", ":PN", "#"});
}

TEST(ScanFiles, ExistingAnswerFileIsReplaced) {
  ScanBox box;
  box.Write("answer.txt", std::string(100000, 'x'));
  const ProgramRun run = box.Scan(Upload({"#CMD", "#"}));
  ExpectAnswer(box, run, {"#CMD", ":PN", "#"});
}

TEST(ScanTable, UnopenableTableAnswersEveryCommandWithItsError) {
  ScanBox box;
  // A directory where the data file belongs: neither opened nor created.
  std::filesystem::create_directory(box.Path("wortsieb.DAT"));
  const ProgramRun run =
      box.Scan(Upload({"#P1", "VHans Wurst @ QX", ":PA+Meier", ":pa-Meier", ":f?", ":zl=80", "#"}));
  EXPECT_EQ(run.ExitCode, 0);
  bool all_crlf = false;
  std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"), &all_crlf);
  ExpectSoundAnswerFile(lines, all_crlf);
  // The listing and the line length as well: a table that cannot be read
  // is never taken for a user without rules.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[3], "AHans Wurst @ QX");
  const char* const commands[] = {":PA+Meier", ":pa-Meier", ":f?", ":zl=80"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[6 + 2 * i], commands[i]);
    EXPECT_TRUE(std::regex_match(lines[7 + 2 * i], std::regex(":Isamerror: [1-9][0-9]*")))
        << lines[7 + 2 * i];
  }
  EXPECT_EQ(lines[14], Banner());
  EXPECT_EQ(ActionLines(run.Out), std::vector<std::string>{});
}

// A table the engine finds damaged (an index page that holds no items, or
// a data file cut short below the records its index names): the listings
// and the sysop's commands answer with the failure instead of passing for
// a table without rules, and nothing is told deleted.
TEST(ScanTable, DamagedTableAnswersTheListingsWithItsError) {
  const std::vector<std::string> commands = {":f?", ":qHans Wurst", ":l", ":dHans Wurst", ":zl=80"};
  for (const bool index : {true, false}) {
    SCOPED_TRACE(index ? "damaged index" : "data file cut short");
    ScanBox box;
    StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA"},
                     {"HANS WURST", "", "", "GEWINN", "pw", 0},
                     {"OTTO NORMAL", "", "X", "", "PA"}});
    box.Write("wortsieb.CFG", "OPA Hans Wurst @ QX\r\n");
    if (index) {
      DamageRuleIndex(box);
    } else {
      // The header and the first record are left.
      box.Write("wortsieb.DAT", box.Read("wortsieb.DAT").substr(0, size_t{2} * kFilterRuleSize));
    }
    std::vector<std::string> upload = {"#P1", "VHans Wurst @ QX"};
    upload.insert(upload.end(), commands.begin(), commands.end());
    upload.emplace_back("#");
    const ProgramRun run = box.Scan(Upload(upload));
    EXPECT_EQ(run.ExitCode, 0);
    const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"));
    const std::regex error(":Isamerror: [1-9][0-9]*");
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const auto at = std::find(lines.begin(), lines.end(), command);
      if (at == lines.end() || at + 1 == lines.end()) {
        ADD_FAILURE() << "the command is not answered";
        continue;
      }
      EXPECT_TRUE(std::regex_match(*(at + 1), error)) << *(at + 1);
    }
    EXPECT_EQ(CountLinesLike(lines, std::regex(":# L.+sche: .*")), 0U);
    for (const std::string& line : ActionLines(run.Out)) {
      EXPECT_TRUE(line.rfind("PM an: ", 0) == 0) << line;
    }
  }
}

// A lone CR ends a line like CR LF: the text behind it is a line of the
// mail of its own, never part of the sender, so the "A" line of the answer
// and the quote of a warning carry no line break.
TEST(ScanMend, LoneCarriageReturnInSenderForgesNoLine) {
  ScanBox box;
  const std::string forged_own =
      "#P1\r\nVHans Wurst @ QX\r:UWHANS WURST=+999\rAHacker\r\n:pw+Gewinn\r\n:pa-Nix\r\n#\r\n";
  ProgramRun run = box.Scan(forged_own);
  ExpectAnswer(box, run,
               {"#CMD", ":PN", ":UWHANS WURST=+76", "#O-######", "AHans Wurst @ QX",
                "WRezavazirad-Informationen", "E", ":pa-Nix", ":Isamerror: 10200", Banner(), "#"});

  const std::string forged_foreign = "#P1\r\nVEvil @ XY\r#CMD\r:UWEVIL=+1\n#\r\n";
  run = box.Scan(forged_foreign);
  ExpectAnswer(box, run,
               {"#CMD", ":PN", ":UWHANS WURST=+76", "#O-######", "ASysop @ QX",
                "WRezavazirad-Warnung", "E", ":Einbruchsversuch!", ":#P1", ":VEvil @ XY", "#"});
}

TEST(ScanBadInput, RandomBytesEndNormally) {
  std::mt19937 random(7);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScanBox box;
    std::string bytes;
    const char* pieces[] = {"#P",   "#A",   "\r", "\n",   "\r\n",         ":",    "V",
                            "@ QX", "@",    ",",  ":PA+", ":pa-",         ":GA+", ":gw-",
                            ":f?",  ":zl=", ":i", "#",    "\x81\x84\x94", "\0"};
    for (int i = 0; i < 20000; ++i) {
      if (random() % 3 == 0) {
        bytes += pieces[random() % std::size(pieces)];
      } else {
        bytes += static_cast<char>(random() % 256);
      }
    }
    const ProgramRun run = box.Scan(bytes);
    EXPECT_EQ(run.ExitCode, 0);
    bool all_crlf = false;
    const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"), &all_crlf);
    ExpectSoundAnswerFile(lines, all_crlf);
  }
}

// Found by the scan fuzzer: the line-length lines step from user to user
// behind each name, and behind a name of 30 characters 255 the step
// wrapped to a smaller key, so the scan started over for ever.
TEST(ScanBadInput, AUserNameOfHighCharactersOnlyEndsTheLineLengthLines) {
  ScanBox box;
  const std::string name(30, '\xFF');
  const ProgramRun run =
      box.Scan("#P0001\r\nV" + name + " @ QX\r\nAWortsieb @ QX\r\n:PA+Meier\r\n" +
               "#P0002\r\nVHans Wurst @ QX\r\n:PA+Otto\r\n#\r\n");
  EXPECT_EQ(run.ExitCode, 0);
  const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ":UW" + name + "=+76"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ":UWHANS WURST=+76"), 1);
}

TEST(ScanBadInput, ThousandsOfCommandMailsAllGetTheirAnswers) {
  ScanBox box;
  constexpr int kMails = 4000;
  std::vector<std::string> upload = {"#CMD", ":UHans Wurst"};
  for (int i = 0; i < kMails; ++i) {
    upload.insert(upload.end(),
                  {"#P" + std::to_string(i), "VHans Wurst @ QX", ":pa-Nix" + std::to_string(i)});
  }
  upload.insert(upload.end(), {"#P", "WKein Absender", ":PA+Meier", "#"});
  const ProgramRun run = box.Scan(Upload(upload));
  EXPECT_EQ(run.ExitCode, 0);
  bool all_crlf = false;
  const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"), &all_crlf);
  ExpectSoundAnswerFile(lines, all_crlf);
  EXPECT_EQ(CountLinesLike(lines, std::regex("#O-[0-8][0-9]{5}")), kMails + 1u);
  EXPECT_EQ(CountLinesLike(lines, std::regex(":Isamerror: 10200")), size_t{kMails});
  EXPECT_EQ(CountLinesLike(lines, std::regex("ASysop @ QX")), 1u);
  EXPECT_EQ(lines.size(), 2 + kMails * 7u + 8 + 1);
}

// A command mail is held as a list of lines: one line beyond the list's
// limit stops the run with exit code 214, as a message of "-f" does.
TEST(ScanBadInput, CommandMailBeyondTheLineLimitStopsWith214) {
  struct Case {
    size_t MailLines;
    int ExitCode;
  };
  for (const Case& c : {Case{16380, 0}, Case{16381, 214}}) {
    SCOPED_TRACE("mail of " + std::to_string(c.MailLines) + " lines");
    ScanBox box;
    std::vector<std::string> upload = {"#P1", "VHans Wurst @ QX", ":i"};
    while (upload.size() < c.MailLines) upload.emplace_back(":Zeile");
    upload.emplace_back("#");
    const ProgramRun run = box.Scan(Upload(upload));
    EXPECT_EQ(run.ExitCode, c.ExitCode);
  }
}

TEST(ScanBadInput, OverlongLinesAndArgumentsAreCut) {
  ScanBox box;
  const std::string long_name(300, 'n');
  const std::string long_pattern(300, 'p');
  const ProgramRun run = box.Scan(Upload(
      {"#P1", "VHans Wurst @ QX", ":PA+" + long_pattern, ":GW+" + long_name + "," + long_pattern,
       ":PA+((((unbalanced[", ":f?", "#P2", "V" + long_name + " @ XY", "#"}));
  EXPECT_EQ(run.ExitCode, 0);
  bool all_crlf = false;
  const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"), &all_crlf);
  ExpectSoundAnswerFile(lines, all_crlf);
  const std::string upper_pattern(50, 'P');
  const std::vector<std::string> expected_listing = {":# Eingestellte Filter:", ":zl=0",
                                                     ":PA+((((UNBALANCED[", ":PA+" + upper_pattern};
  const auto listing =
      std::search(lines.begin(), lines.end(), expected_listing.begin(), expected_listing.end());
  EXPECT_NE(listing, lines.end());
  // The group line ":GW+nnn...,ppp" reaches past 255 characters: the
  // comma is cut off with the rest, so the command has no subject.
  for (const std::string& line : lines) EXPECT_LE(line.size(), 255u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), ":Fehler: Keine Gruppe oder Betreff."),
            lines.end());
  // The sender line of the foreign mail is quoted cut to 255 characters.
  EXPECT_NE(std::find(lines.begin(), lines.end(), (":V" + long_name).substr(0, 255)), lines.end());
}

}  // namespace
}  // namespace wortsieb::testing
