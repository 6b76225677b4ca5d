// FilterFile on real files with the rules in a table in memory: what the
// rewritten file holds, what the console shows, and that the user's file
// survives every failure whole.
#include "filter/filter_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "filter_test_support.h"
#include "isam/error_numbers.h"
#include "support/scratch_dir.h"
#include "support/test_data.h"
#include "util/banner.h"
#include "util/cp437.h"
#include "util/exit_steps.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleCapture;
using testing::InstallationKeys;
using testing::MakeRule;
using testing::MemoryTable;

// A file that cannot be opened gives an empty string, just like an empty file. Tests that must
// tell the two apart also look at DirectoryEntries().
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Replaces the former content. The temporary stream closes at the end of the statement, so
// FilterFile finds the bytes complete.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines joined with CR LF, each one ended.
std::string CrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A file of tests/data/filter as the program's bytes.
std::string Fixture(const std::string& name) { return testing::TestDataFile("filter/" + name); }

// Built once and kept until the program ends, so the returned reference stays valid. It has no
// line end; callers add CR LF themselves or through CrLf().
const std::string& Canceled() {
  static const std::string line = ":canceled by " + std::string(BannerText());
  return line;
}

class FilterFileTest : public ::testing::Test {
 protected:
  void SetUp() override { file_ = scratch_.Path("ex.txt"); }

  // Runs FilterFile for Hans Wurst at box QX; returns the console bytes.
  std::string Filter(const std::string& file_name) {
    ConsoleCapture console;
    FilterFile(table_, "QX", FilterOutputNames(file_name), "Hans Wurst");
    return console.Take();
  }

  std::vector<std::string> DirectoryEntries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch_.Dir())) {
      names.push_back(entry.path().filename().string());
    }
    // The order of a directory walk is unspecified, and the tests compare the names as a list. A
    // list of just "ex.txt" shows that no temporary file was left behind.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before table_, which is given its address: members are built in this order and
  // destroyed in reverse, so the keys outlive the table.
  KeyDescriptionSet keys_ = InstallationKeys();
  MemoryTable table_{&keys_};
  testing::ScratchDir scratch_{"ws-filter"};
  std::string file_;
};

// The worked example (tests/data/filter/worked-example), with the rule
// dropping the whole message and with it dropping only the text.
TEST_F(FilterFileTest, WorkedExample) {
  struct Variant {
    const char* Kind;
    uint8_t DeleteAll;
    const char* Out;
  };
  for (const Variant& v : {Variant{"PA", 1, "out-whole.txt"}, Variant{"pa", 0, "out-text.txt"}}) {
    SCOPED_TRACE(v.Kind);
    MemoryTable table(&keys_);
    table.Add(MakeRule("HANS WURST", "", "MEIER@XY", "", v.Kind, v.DeleteAll));
    WriteBytes(file_, Fixture("worked-example/in.txt"));
    ConsoleCapture console;
    FilterFile(table, "QX", FilterOutputNames(file_), "Hans Wurst");
    EXPECT_EQ(console.Take(), Fixture("worked-example/console.txt"));
    EXPECT_EQ(ReadBytes(file_), Fixture(std::string("worked-example/") + v.Out));
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  }
}

// The example of the benchmark's peer: every kind of rule and message.
TEST_F(FilterFileTest, PeerExample) {
  std::istringstream rules(Fixture("example-rules.tsv"));
  for (std::string line; std::getline(rules, line);) {
    // Fixture() ends lines with CR LF and getline removes just the LF. A CR left behind would
    // stick to the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    // getline yields no field after a trailing tab, so a row may give fewer than six. The missing
    // ones become empty, and an empty last one is read as 0 by atoi.
    f.resize(6);
    table_.Add(
        MakeRule(f[0], f[1], f[2], f[3], f[4], static_cast<uint8_t>(std::atoi(f[5].c_str()))));
  }
  std::string expected = Fixture("example-out.txt");
  const std::string peer_canceled = ":canceled by Wortsieb 1.60 28.3.1997 Test";
  // The expected text carries another banner in its canceled lines, which is exchanged for the one
  // of the running program. The search starts from the front after each exchange, so it ends only
  // if Canceled() does not contain the text sought.
  for (size_t at; (at = expected.find(peer_canceled)) != std::string::npos;) {
    expected.replace(at, peer_canceled.size(), Canceled());
  }
  std::string protocol = Fixture("example-protocol.txt");
  protocol.erase(0, protocol.find("\r\n") + 2);  // "User: ..." belongs to HasRules

  const std::string input = Fixture("example-in.txt");
  WriteBytes(file_, input);
  EXPECT_EQ(Filter(file_), protocol);
  EXPECT_EQ(ReadBytes(file_), expected);

  // The same file whose last line has no line end: the result gets one.
  WriteBytes(file_, input.substr(0, input.size() - 2));
  // The two bytes cut from the input are its closing CR LF. The expected text stays the same
  // because the result has to supply them again.
  Filter(file_);
  EXPECT_EQ(ReadBytes(file_), expected);
}

TEST_F(FilterFileTest, CopiedLinesKeepEveryByte) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "pa", 0));
  const std::string long_text(300, 'x');
  // Built with an explicit length, since the first byte is zero and would otherwise leave the
  // string empty.
  const std::string odd = std::string("\x00\x1a\xff", 3);
  const std::string input = ":" + long_text + "\r\n" + "#X" + odd + "\n" + "#P1\r" + "VMeier" +
                            long_text + "\r\n" + "WHallo\r\n" + ":weg\r\n" + "E1\n" + "#P2\r\n" +
                            "VOtto @ XY\r\n" + "WHallo " + long_text + "\r\n" + ":" + odd + "\r\n" +
                            "#";
  // In the caught message #P1 the text line ":weg" goes, while the line "E1" stays with its bare
  // LF. The canceled line follows the kept lines, directly before #P2, and does not stand where
  // the text was.
  const std::string expected = ":" + long_text + "\r\n" + "#X" + odd + "\n" + "#P1\r" + "VMeier" +
                               long_text + "\r\n" + "WHallo\r\n" + "E1\n" + Canceled() + "\r\n" +
                               "#P2\r\n" + "VOtto @ XY\r\n" + "WHallo " + long_text + "\r\n" + ":" +
                               odd + "\r\n" + "#\r\n";
  WriteBytes(file_, input);
  const std::string console = Filter(file_);
  EXPECT_EQ(ReadBytes(file_), expected);
  // The sender as its field holds it: 254 characters of the line's value.
  const std::string sender = "MEIER" + std::string(249, 'X');
  EXPECT_NE(console.find("Filtern: " + sender + ", HALLO\r\n"), std::string::npos) << console;
}

// A rule that cannot be read, or a search that fails on the way through
// the user's rules: the file is not touched, and the console says why.
TEST_F(FilterFileTest, RulesThatCannotBeReadLeaveTheFile) {
  struct Case {
    const char* Name;
    bool UnreadableRecord, FailingSearch;
    uint16_t Error;
  };
  const Case cases[] = {
      {"a record that cannot be read", true, false, kIsamDriveNotReady},
      {"a search that fails", false, true, kIsamDamaged},
  };
  const std::string input =
      CrLf({"#CMD", ":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo", ":Text", "#"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryTable table(&keys_);
    table.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
    const FilterRule second = MakeRule("HANS WURST", "", "OTTO", "", "PA", 1);
    const int32_t ref = table.Add(second);
    if (c.UnreadableRecord) table.Unreadable.insert(ref);
    if (c.FailingSearch) {
      table.FailSearches = true;
      table.FailingFrom = table.BuildKey(second.data(), 1);
    }
    WriteBytes(file_, input);
    ConsoleCapture console;
    FilterFile(table, "QX", FilterOutputNames(file_), "Hans Wurst");
    EXPECT_EQ(console.Take(),
              CrLf({Cp437("Filter für \"Hans Wurst\" konnten nicht gelesen werden! Isamerror: ") +
                    std::to_string(c.Error)}));
    EXPECT_EQ(ReadBytes(file_), input);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  }
}

TEST_F(FilterFileTest, MissingFileCreatesNothing) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  // Serves to show that a missing input ends the run before the temporary name is touched: this
  // file must still be there and no ex.txt may appear.
  WriteBytes(scratch_.Dir() / "ex.tmp", "left over");
  EXPECT_EQ(Filter(file_), "Filtern: " + file_ + " existiert nicht!\r\n");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.tmp"});
}

TEST_F(FilterFileTest, LeftOverTemporaryFileIsReplaced) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  WriteBytes(scratch_.Dir() / "ex.tmp", "part of an earlier result");
  WriteBytes(file_, CrLf({"#P1", "VMeier", "WHallo", "#"}));
  ::chmod(file_.c_str(), 0640);
  Filter(file_);
  // The one message is dropped and three bytes remain, fewer than the 25 of the left-over file.
  // Had that file been written over without being emptied, its rest would show here.
  EXPECT_EQ(ReadBytes(file_), "#\r\n");
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  // The result takes the place of the user's file, so it must carry over the mode 0640 rather than
  // get the one a new file would have.
  EXPECT_EQ(fs::status(file_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilterFileTest, FilteredFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged run can give a file away";
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  WriteBytes(file_, CrLf({"#P1", "VMeier", "WHallo", "#"}));
  ::chmod(file_.c_str(), 0600);
  // User and group get different numbers, so a mix-up of the two would be noticed.
  ASSERT_EQ(::chown(file_.c_str(), 4321, 4322), 0);
  Filter(file_);
  EXPECT_EQ(ReadBytes(file_), "#\r\n");
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 4322u);
  // The mask removes the file type from st_mode and leaves the permission bits with the set-id and
  // sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(FilterFileTest, FailuresLeaveTheFileAsItWas) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  const std::string input = CrLf({"#P1", "VMeier", "WHallo", ":Text", "#"});
  const std::string not_written = "Filtern: " + file_ + " konnte nicht geschrieben werden!\r\n";

  // The temporary name is taken by something that is no file.
  WriteBytes(file_, input);
  fs::create_directory(scratch_.Dir() / "ex.tmp");
  WriteBytes(scratch_.Dir() / "ex.tmp" / "keep", "x");
  EXPECT_EQ(Filter(file_), not_written);
  EXPECT_EQ(ReadBytes(file_), input);
  EXPECT_TRUE(fs::exists(scratch_.Dir() / "ex.tmp" / "keep"));
  fs::remove_all(scratch_.Dir() / "ex.tmp");

  // A file named like its own temporary file.
  const std::string tmp_file = (scratch_.Dir() / "ex.tmp").string();
  WriteBytes(tmp_file, input);
  ConsoleCapture console;
  FilterFile(table_, "QX", FilterOutputNames(tmp_file), "Hans Wurst");
  EXPECT_EQ(console.Take(), "Filtern: " + tmp_file + " konnte nicht geschrieben werden!\r\n");
  EXPECT_EQ(ReadBytes(tmp_file), input);
  fs::remove(tmp_file);

  // A directory that does not let the result be created.
  if (::geteuid() != 0) {
    fs::permissions(scratch_.Dir(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(Filter(file_), not_written);
    fs::permissions(scratch_.Dir(), fs::perms::owner_all);
    EXPECT_EQ(ReadBytes(file_), input);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  }
}

// The disk fills up while the result is written, behind the reading of a
// later part of the file: the file stays whole and the partial result goes.
TEST_F(FilterFileTest, FullDiskLeavesTheFileAsItWas) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  std::vector<std::string> lines;
  for (int i = 0; i < 400000; ++i) lines.push_back(":line " + std::to_string(i));
  lines.emplace_back("#");
  const std::string input = CrLf(lines);
  WriteBytes(file_, input);
  auto filter_on_a_small_disk = [this] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 100000;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ConsoleCapture console;
    FilterFile(table_, "QX", FilterOutputNames(file_), "Hans Wurst");
    const std::string said = console.Take();
    std::_Exit(said == "Filtern: " + file_ + " konnte nicht geschrieben werden!\r\n" ? 3 : 4);
  };
  EXPECT_EXIT(filter_on_a_small_disk(), ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(ReadBytes(file_), input);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
}

// A message of more than 16380 lines stops the program (214); the exit
// steps remove the partial result.
TEST_F(FilterFileTest, StopInTheMiddleLeavesTheFileAsItWas) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "PA", 1));
  std::vector<std::string> lines = {"#CMD", ":UHans Wurst", "#P1", "VOtto @ XY", "WHallo"};
  for (int i = 0; i < 5000; ++i) lines.push_back(":short message " + std::to_string(i));
  lines.emplace_back("#P2");
  for (int i = 0; i < 16400; ++i) lines.push_back(":long message " + std::to_string(i));
  lines.emplace_back("#");
  const std::string input = CrLf(lines);
  WriteBytes(file_, input);
  EXPECT_EXIT(
      {
        ConsoleCapture console;
        FilterFile(table_, "QX", FilterOutputNames(file_), "Hans Wurst");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(214), "");
  EXPECT_EQ(ReadBytes(file_), input);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
}

// Files of any bytes: where no rule catches anything, the result is the
// file itself (a last line without line end gets CR LF), however the bytes
// fall into lines and messages.
TEST_F(FilterFileTest, AnyBytesAreCopiedWhole) {
  // The alphabet below has no Z, so none of the three rules can find its "ZZ", whatever the random
  // bytes are.
  table_.Add(MakeRule("HANS WURST", "", "ZZ", "", "PA", 1));
  table_.Add(MakeRule("HANS WURST", "", "", "ZZ", "pw", 0));
  table_.Add(MakeRule("HANS WURST", "G", "ZZ", "", "GA", 1));
  const std::string alphabet = std::string("#PAVWG:@QX \r\n\r\n\x00\xff\x1a", 18);
  // The seed is fixed and the numbers are used through % alone, so the same inputs arise in each
  // run and a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string input;
    const size_t length = random() % 600;
    for (size_t i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
    // Gives some rounds a last line that has no end and is longer than the 254 characters a sender
    // field holds.
    if (round % 7 == 0) input += std::string(400 + random() % 300, 'V');
    WriteBytes(file_, input);
    Filter(file_);
    std::string expected = input;
    // A single CR counts as a line end too, so nothing is added after it. An empty file stays
    // empty.
    if (!expected.empty() && expected.back() != '\n' && expected.back() != '\r') {
      expected += "\r\n";
    }
    EXPECT_EQ(ReadBytes(file_), expected);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  }
}

// A caught message keeps every line but its text lines, whatever their
// ends and wherever they stand: against the lines split byte by byte.
TEST_F(FilterFileTest, CaughtMessagesLoseExactlyTheirTextLines) {
  table_.Add(MakeRule("HANS WURST", "", "ZZ", "", "PA", 0));
  const std::string alphabet = std::string(":::aV \r\n\r\n\x00\xff\x1a", 13);
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string message = "#P1\r\nVZZ\r\nWHallo\r\n";
    const size_t length = random() % 200;
    for (size_t i = 0; i < length; ++i) message += alphabet[random() % alphabet.size()];
    if (round % 5 == 0) message += std::string(20 + random() % 40, ':');
    // A block line behind the message, or the end of the file.
    if (round % 3 != 0) message += "\n";
    WriteBytes(file_, message + (round % 3 == 0 ? "" : "#CMD\r\n"));
    Filter(file_);
    std::string expected;
    bool ended = true;
    for (size_t pos = 0; pos < message.size();) {
      size_t end = pos;
      while (end < message.size() && message[end] != '\r' && message[end] != '\n') ++end;
      size_t next = end;
      if (next < message.size())
        next +=
            message[next] == '\r' && next + 1 < message.size() && message[next + 1] == '\n' ? 2 : 1;
      if (message[pos] != ':') {
        expected += message.substr(pos, next - pos);
        ended = next != end;
      }
      pos = next;
    }
    if (!ended) expected += "\r\n";
    expected += Canceled() + "\r\n";
    if (round % 3 != 0) expected += "#CMD\r\n";
    ASSERT_EQ(ReadBytes(file_), expected);
  }
}

// A file many times the reading buffer: messages that straddle a refill
// are kept, cut down or dropped like any other while the part before is
// written, and the result is forced to disk while it is written.
TEST_F(FilterFileTest, LargeFileIsFilteredWhole) {
  table_.Add(MakeRule("HANS WURST", "", "MEIER", "", "pa", 0));
  table_.Add(MakeRule("HANS WURST", "", "SCHULZ", "", "PA", 1));
  const char* const senders[] = {"VOtto @ XY", "VKarl Meier @ XY", "VEva Schulz @ XY"};
  std::mt19937 random(3);
  std::string input = CrLf({"#CMD", ":UHans Wurst"});
  std::string expected = input;
  size_t caught = 0;
  for (int m = 0; m < 12000; ++m) {
    const size_t who = random() % 3;
    const std::string head =
        CrLf({"#P" + std::to_string(m), senders[who], "WBetreff " + std::to_string(m)});
    std::string text;
    for (size_t i = random() % 40; i > 0; --i)
      text += ":" + std::string(random() % 70, 'x') + "\r\n";
    input += head + text;
    if (who == 0) expected += head + text;
    if (who == 1) expected += head + Canceled() + "\r\n";
    caught += who != 0;
  }
  input += "#\r\n";
  expected += "#\r\n";
  WriteBytes(file_, input);
  const std::string console = Filter(file_);
  EXPECT_EQ(ReadBytes(file_), expected);
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ex.txt"});
  size_t said = 0;
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) said += line.rfind("Filtern: ", 0) == 0;
  EXPECT_EQ(said, caught);
}

TEST(FilterOutputNamesTest, TemporaryNameReplacesTheExtension) {
  const struct {
    const char* Named;
    const char* Temporary;
  } cases[] = {
      {"/box/out/INFILE.TXT", "/box/out/INFILE.tmp"},
      {"infile", "infile.tmp"},
      {"a.b/c.d.e", "a.b/c.d.tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Named);
    const OutputNames names = FilterOutputNames(c.Named);
    EXPECT_EQ(names.Named, c.Named);
    EXPECT_EQ(names.Target, c.Named);  // no link: the file itself
    EXPECT_EQ(names.Temporary, c.Temporary);
  }
}

TEST(FilterOutputNamesTest, LinkKeepsItsNameAndReplacesTheFileBehindIt) {
  testing::ScratchDir scratch{"ws-filter-names"};
  const std::string file = scratch.Path("real.txt");
  WriteBytes(file, "x");
  const std::string link = scratch.Path("link.dat");
  fs::create_symlink(file, link);
  const OutputNames names = FilterOutputNames(link);
  EXPECT_EQ(names.Named, link);
  EXPECT_TRUE(fs::equivalent(names.Target, file));
  EXPECT_EQ(fs::path(names.Temporary).filename(), "real.tmp");
  EXPECT_TRUE(fs::equivalent(fs::path(names.Temporary).parent_path(), scratch.Dir()));
}

}  // namespace
}  // namespace wortsieb
