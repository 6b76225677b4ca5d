/*
 * Tests how the default line length is parsed, then the built program from its command line to its
 * console bytes. Each program test works on a fresh scratch directory holding a copy of the binary
 * and its key file. A run is a forked child whose stdout goes into a file there; the bytes are
 * then split into lines. Checks anchor at both ends of those lines, the banner in front and the
 * expected text at the back, because reports of varying content may stand between. Expected German
 * text passes through Cp437 before it is compared with the output.
 */
#include "app/main_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "util/banner.h"
#include "util/cp437.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

// "0076" is cut to "007" and gives 7, "1000" is cut to "100", and "76abc" fails because "76a" is
// no number. A failed parse yields 0; a leading blank and a minus sign are accepted.
TEST(DefaultLineLengthTest, AtMostTheFirstThreeCharactersAreANumber) {
  struct Case {
    std::string Argument;
    int32_t Length;
    bool Error;
  };
  const std::vector<Case> cases = {
      {"76", 76, false}, {"76abc", 0, true}, {"0076", 7, false}, {"1000", 100, false},
      {"", 0, true},     {"x", 0, true},     {" 7", 7, false},   {"-5", -5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Argument);
    int16_t error_pos = 0;
    EXPECT_EQ(DefaultLineLengthFrom(c.Argument, error_pos), c.Length);
    // Only zero against nonzero is compared, so the exact error position is not pinned down here.
    EXPECT_EQ(error_pos != 0, c.Error);
  }
}

// The usage text, as it stands on the console (code page 437, CR LF).
std::vector<std::string> UsageLines() {
  const char* const lines[] = {
      "",
      "Kommandos von Konsole:",
      "Scannen:   wortsieb -s MausId UL Infile Outfile",
      "           wortsieb -s QX 76 infile.txt outfile.txt",
      "Outfile für User beim Tausch bearbeiten:",
      "Filtern:   wortsieb -f MausId Outfile",
      "           wortsieb -f QX outfile.txt",
      "User offline löschen:",
      "Löschen:   wortsieb -d Vorname Nachname",
      "           wortsieb -d Hans Wurst",
      "User offline abfragen:",
      "Abfragen:  wortsieb -q Vorname Nachname",
      "           wortsieb -q Hans Wurst",
      "Liste:     wortsieb -l",
      "Reorg:     wortsieb -r",
      "",
      "Kommandos per Mail:",
      "i                  # Anleitung anfordern",
      "PA+Absender         # Persönlich, Absender, alles löschen",
      "pa+Absender         # Persönlich, Absender, nur Text löschen",
      "pa-Absender         # Filter löschen",
      "PW+Absender         # Persönlich, Wegen  alles löschen",
      "pw+Absender         # Persönlich, Wegen, nur Text löschen",
      "pw-Absender         # Filter löschen",
      "GA+Gruppe, Absender # Gruppe, Absender, alles löschen",
      "ga+Gruppe, Absender # Gruppe, Absender, nur Text löschen",
      "ga-Gruppe, Absender # Filter löschen",
      "GW+Gruppe, Betreff # Gruppe, Wegen, alles löschen",
      "gw+Gruppe, Betreff # Gruppe, Wegen, nur Text löschen",
      "gw-Gruppe, Betreff # Filter löschen",
      "zl=Länge           # Zeilenlänge setzen",
      "f?                 # Filter abfragen für User",
      "",
      "Nur für Sysops:",
      "qVorname Nachname  # User abfragen",
      "l                  # Filter aller User auflisten",
      "dVorname Nachname  # User löschen",
      "r                  # Reorganisieren",
      "",
      "Mails aus der eigenen Box können nicht gefiltert werden.",
  };
  std::vector<std::string> result;
  // An umlaut takes two bytes in a UTF-8 literal but one on the console, so without this step the
  // comparison with the raw output would fail.
  for (const char* line : lines) result.push_back(Cp437(line));
  return result;
}

struct ProgramRun {
  // Stays -1 when the child did not exit by itself, for example when a signal ended it.
  int ExitCode = -1;
  std::string Output;              // stdout bytes
  // Without the terminators; splitting stops at the first badly ended line, so later output is
  // found in Output alone.
  std::vector<std::string> Lines;  // split at CR LF
  bool AllLinesCrlf = true;
};

// Runs a copy of the built program in a fresh directory, with the key
// description beside it, as the mailbox would.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = (scratch_.Dir() / "wortsieb").string();
    fs::copy_file(WORTSIEB_BINARY, program_);
    fs::copy_file(fs::path(WORTSIEB_SOURCE_DIR) / "data" / "wortsieb.KEY",
                  scratch_.Dir() / "wortsieb.KEY");
  }

  // Stdout goes to a file rather than a pipe, so the child can write more than a pipe holds while
  // the parent just waits for its end.
  ProgramRun RunProgram(const std::vector<std::string>& arguments) {
    const std::string out_path = (scratch_.Dir() / "stdout.bin").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, STDOUT_FILENO);
      // Code 120 means the directory change failed and 127 that the program could not be started.
      // _exit leaves without flushing the stdio buffers inherited from the test process, which
      // would otherwise come out twice.
      if (::chdir(scratch_.Dir().c_str()) != 0) ::_exit(120);
      std::vector<char*> argv;
      // Only the name the program sees changes; execv still starts the copy at program_.
      argv.push_back(argument0_.empty() ? program_.data() : argument0_.data());
      for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program_.c_str(), argv.data());
      ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(out_path, std::ios::binary);
    run.Output.assign(std::istreambuf_iterator<char>(in), {});
    size_t start = 0;
    while (start < run.Output.size()) {
      const size_t lf = run.Output.find('\n', start);
      // A line feed at the very start of a line has no carriage return of its own; testing that
      // first also keeps lf - 1 from wrapping below zero at offset 0.
      if (lf == std::string::npos || lf == start || run.Output[lf - 1] != '\r') {
        run.AllLinesCrlf = false;
        break;
      }
      // For "ab\r\n" at start 0, lf is 3 and two characters are taken; a bare "\r\n" gives an
      // empty line.
      run.Lines.push_back(run.Output.substr(start, lf - 1 - start));
      start = lf + 1;
    }
    return run;
  }

  // The four lines every run begins with.
  void ExpectBanner(const ProgramRun& run, const std::string& echo) {
    // A failed ASSERT leaves this helper before the indexing below, but the calling test goes on.
    ASSERT_GE(run.Lines.size(), 4u);
    EXPECT_EQ(run.Lines[0], BannerText());
    EXPECT_EQ(run.Lines[1], std::string(43, '-'));
    // The clock differs from run to run, so just the form of date and time is checked.
    EXPECT_TRUE(std::regex_match(run.Lines[2], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
        << run.Lines[2];
    EXPECT_EQ(run.Lines[3], echo);
  }

  // The usage text and the final empty line close the run.
  void ExpectUsageAtEnd(const ProgramRun& run) {
    std::vector<std::string> expected = UsageLines();
    expected.emplace_back("");
    // Counting the four banner lines in keeps the tail from overlapping them, and the iterator
    // below from moving before the first line.
    ASSERT_GE(run.Lines.size(), 4 + expected.size());
    const std::vector<std::string> tail(run.Lines.end() - static_cast<long>(expected.size()),
                                        run.Lines.end());
    EXPECT_EQ(tail, expected);
  }

  testing::ScratchDir scratch_{"ws_program"};
  std::string program_;
  // Must be set before RunProgram is called, which reads it when building argv.
  std::string argument0_;  // as the program is called; empty: its full path
};

TEST_F(ProgramTest, NoArgumentsShowsBannerEchoAndUsage) {
  const ProgramRun run = RunProgram({});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.AllLinesCrlf);
  // The echo puts one blank after each word, the last included, hence the trailing blank even
  // without arguments.
  ExpectBanner(run, program_ + " ");
  // Between the echo and the usage text stand only the reports of the
  // program object (key description, configuration), which have tests of
  // their own; the usage text itself is byte for byte.
  ExpectUsageAtEnd(run);
}

TEST_F(ProgramTest, WrongSwitchOrCountShowsUsage) {
  // Switches count only in their exact spelling and with their exact number of arguments: "-S" is
  // not "-s", and "-s" with three or five arguments after it is refused like an unknown switch.
  // The exit code is 0 all the same.
  const std::vector<std::vector<std::string>> command_lines = {
      {"-S", "QX", "76", "in", "out"},
      {"-s", "QX", "76", "in"},
      {"-s", "QX", "76", "in", "out", "extra"},
      {"-f", "QX"},
      {"-f", "QX", "file", "extra"},
      {"-d", "Hans"},
      {"-q", "Hans", "Wurst", "Meier"},
      {"-l", "/NONET"},
      {"-r", "now"},
      {"-x"},
      {""},
      {"l"},
      {"--l"},
  };
  for (const auto& args : command_lines) {
    std::string echo = program_ + " ";
    for (const auto& a : args) echo += a + " ";
    SCOPED_TRACE(echo);
    const ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_TRUE(run.AllLinesCrlf);
    ExpectBanner(run, echo);
    ExpectUsageAtEnd(run);
  }
}

TEST_F(ProgramTest, ArgumentsAreEchoedAsTheyAre) {
  const std::string non_ascii = "\x84\x94\x81\xe1\xff\x01";
  const std::string very_long(100000, 'v');
  // The empty first argument is no switch, so the usage text follows. In the echo it shows as two
  // blanks in a row, and "a b" appears without quotes.
  const ProgramRun run = RunProgram({"", non_ascii, very_long, "a b"});
  EXPECT_EQ(run.ExitCode, 0);
  ExpectBanner(run, program_ + "  " + non_ascii + " " + very_long + " a b ");
  ExpectUsageAtEnd(run);
}

TEST_F(ProgramTest, FilterOfAMissingFileFiltersNothing) {
  const ProgramRun run = RunProgram({"-f", "QX", "missing.txt"});
  EXPECT_EQ(run.ExitCode, 0);
  ExpectBanner(run, program_ + " -f QX missing.txt ");
  ASSERT_GE(run.Lines.size(), 4u);
  // With no file to read, the user name stays empty, and the run ends normally after saying that
  // no filter is set for it.
  const std::vector<std::string> expected = {
      "GetUserName: missing.txt existiert nicht!",
      "User: \"\"",
      Cp437("Kein Filter für \"\" gesetzt."),
      "",
  };
  const std::vector<std::string> tail(run.Lines.end() - static_cast<long>(expected.size()),
                                      run.Lines.end());
  EXPECT_EQ(tail, expected);
  EXPECT_FALSE(fs::exists(scratch_.Dir() / "missing.txt"));
}

TEST_F(ProgramTest, FilterOfAFileWithoutUserLeavesItUntouched) {
  // The last line has no CR LF, so a rewrite that merely completed it would already show in the
  // byte comparison.
  const std::string bytes = "#CMD\r\n:PN\r\n#P\r\nVA\r\n:x";
  std::ofstream(scratch_.Dir() / "user.txt", std::ios::binary) << bytes;
  const ProgramRun run = RunProgram({"-f", "QX", "user.txt"});
  EXPECT_EQ(run.ExitCode, 0);
  const std::vector<std::string> expected = {
      "User: \"\"",
      Cp437("Kein Filter für \"\" gesetzt."),
      "",
  };
  const std::vector<std::string> tail(run.Lines.end() - static_cast<long>(expected.size()),
                                      run.Lines.end());
  EXPECT_EQ(tail, expected);
  std::ifstream in(scratch_.Dir() / "user.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(ProgramTest, ReorganizeNamesTheTableFilesBesideTheProgram) {
  // The echo repeats this relative name, while the line about the table files must still carry the
  // full path of the scratch directory.
  argument0_ = "./wortsieb";  // called from its own directory
  const ProgramRun run = RunProgram({"-r"});
  EXPECT_EQ(run.ExitCode, 0);
  ExpectBanner(run, "./wortsieb -r ");
  bool named = false;
  // Searched over all lines, as its position depends on what is reported before it.
  for (const std::string& line : run.Lines) {
    if (line == "Reorganisiere: " + (scratch_.Dir() / "wortsieb").string() + ".DAT/IX")
      named = true;
  }
  EXPECT_TRUE(named) << run.Output;
  EXPECT_EQ(run.Lines.back(), "");
}

}  // namespace
}  // namespace wortsieb
