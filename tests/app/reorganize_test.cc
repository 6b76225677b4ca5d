// "-r" and the repair of a table left unclosed, through the built program.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"
#include "util/cp437.h"

namespace wortsieb {
namespace {

using testing::BoxTable;
using testing::RuleOf;
using testing::RuleSpec;
using testing::ScanBox;

const std::vector<RuleSpec> kRules = {
    {"HANS WURST", "", "A", "", "PA"},  {"EVA HUBER", "", "B", "", "PA"},
    {"OTTO NORMAL", "", "C", "", "pw"}, {"HANS WURST", "", "D", "", "PW"},
    {"KARL KOPF", "", "E", "", "PA"},
};

// Five rules stored, the second and the fourth removed again: five record
// slots, two of them free.
void FillBox(const ScanBox& box) {
  BoxTable table(box);
  for (const RuleSpec& rule : kRules) table.Store(rule);
  for (int i : {1, 3}) {
    FilterRule rule = RuleOf(kRules[i]);
    uint16_t error = table.Table().RemoveRecordOf(rule.data());
    EXPECT_EQ(error, 0);
  }
}

std::string Progress(int from, int to) {
  std::string bytes;
  for (int n = from; n <= to; ++n) {
    std::string number = std::to_string(n);
    bytes += Cp437("Datensätze: ") + std::string(6 - number.size(), ' ') + number + "\r";
  }
  return bytes;
}

// What follows the line that names the files, up to the end.
std::string After(const std::string& out, const std::string& line) {
  const size_t at = out.find(line);
  if (at == std::string::npos) return "(no line \"" + line + "\" in:\n" + out + ")";
  return out.substr(at + line.size());
}

const std::vector<std::string> kListing = {"HANS WURST|TRUE||A||0", "KARL KOPF|TRUE||E||0",
                                           "OTTO NORMAL|TRUE||C||0", ""};

TEST(ReorganizeTest, CompactsTheTableAndShowsTheCountInPlace) {
  ScanBox box;
  FillBox(box);
  const testing::ProgramRun run = box.Run({"-r"});
  EXPECT_EQ(run.ExitCode, 0);
  // The data pass reads five slots, the pass of the one index the three rules; the
  // count line is rewritten in place and ended by the program's last line.
  EXPECT_EQ(After(run.Out, "Reorganisiere: " + box.Path("wortsieb") + ".DAT/IX\r\n"),
            Progress(1, 5) + Progress(1, 3) + "\r\n");
  EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")), 4u * kFilterRuleSize);
  EXPECT_FALSE(box.Exists("wortsieb.SAV"));
  EXPECT_FALSE(box.Exists("wortsieb.MSG"));
  EXPECT_EQ(testing::ActionOutput(box.Run({"-l"}).Out), kListing);
}

// The writes a child made (syscw of /proc/pid/io), read while it is a
// zombie, before it is reaped; -1 when they cannot be read.
long long WritesOf(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) return -1;
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  long long value = -1;
  while (io >> name >> value) {
    if (name == "syscw:") return value;
  }
  return -1;
}

// Into a file the count line keeps its bytes, but goes out gathered: not
// one write for each record of both passes.
TEST(ReorganizeTest, TheCountLinesIntoAFileKeepTheirBytesAndGoOutGathered) {
  ScanBox box;
  constexpr int kRules = 3000;
  {
    BoxTable table(box);
    for (int i = 0; i < kRules; ++i) {
      table.Store({"USER " + std::to_string(i % 7), "", "MUSTER" + std::to_string(i), "", "PA"});
    }
  }
  const std::string out_name = box.Path(".stdout");
  const pid_t pid = box.Start({"-r"}, out_name);
  const long long writes = WritesOf(pid);
  EXPECT_EQ(ScanBox::Finish(pid), 0);
  EXPECT_EQ(After(box.Read(".stdout"), "Reorganisiere: " + box.Path("wortsieb") + ".DAT/IX\r\n"),
            Progress(1, kRules) + Progress(1, kRules) + "\r\n");
  // Each count alone would be 6000 writes; the files take a few dozen.
  ASSERT_GE(writes, 0);
  EXPECT_LT(writes, 600);
}

// A run killed in the middle of a change leaves the in-update mark set; the
// next run repairs the table before it does its job.
TEST(ReorganizeTest, TheNextRunRepairsATableLeftUnclosed) {
  ScanBox box;
  FillBox(box);
  {
    std::fstream dat(box.Path("wortsieb.DAT"), std::ios::in | std::ios::out | std::ios::binary);
    dat.seekp(20);
    dat.put(1);
  }
  const testing::ProgramRun run = box.Run({"-l"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_NE(run.Out.find(Progress(1, 5) + Progress(1, 3)), std::string::npos) << run.Out;
  std::vector<std::string> lines = testing::CrLfLines(run.Out);
  const std::vector<std::string> tail(lines.end() - static_cast<long>(kListing.size()),
                                      lines.end());
  EXPECT_EQ(tail, kListing);
  EXPECT_EQ(testing::ActionOutput(box.Run({"-l"}).Out), kListing);
}

size_t Listed(const std::string& out) {
  return static_cast<size_t>(std::count(out.begin(), out.end(), '|')) / 5;
}

// Another copy lists the rules again and again while "-r" works on the
// table: each listing is whole or says that the rules cannot be read
// (kIsamSystemError: the table is in use); none is short, and the table is whole
// afterwards.
TEST(ReorganizeTest, ACopyBesideAReorganisationSeesEveryRuleOrAnError) {
  ScanBox box;
  constexpr int kStored = 9000;
  {
    BoxTable table(box);
    for (int i = 0; i < kStored; ++i) {
      table.Store({"USER " + std::to_string(i % 50), "", "S" + std::to_string(i), "", "PA"});
    }
    for (int i = 0; i < kStored; i += 3) {
      FilterRule rule =
          RuleOf({"USER " + std::to_string(i % 50), "", "S" + std::to_string(i), "", "PA"});
      uint16_t error = table.Table().RemoveRecordOf(rule.data());
      ASSERT_EQ(error, 0);
    }
  }
  const size_t kept = kStored - (kStored + 2) / 3;
  const pid_t reorganiser = box.Start({"-r"}, box.Path("r.out"));
  int whole = 0;
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string out_name = box.Path("l" + std::to_string(round) + ".out");
    EXPECT_EQ(ScanBox::Finish(box.Start({"-l"}, out_name)), 0);
    const std::string out = box.Read("l" + std::to_string(round) + ".out");
    if (out.find("Isamerror: ") != std::string::npos) {
      ++refused;
      continue;
    }
    EXPECT_EQ(Listed(out), kept) << "round " << round;
    ++whole;
  }
  EXPECT_EQ(ScanBox::Finish(reorganiser), 0);
  EXPECT_EQ(Listed(box.Run({"-l"}).Out), kept);
  EXPECT_FALSE(box.Exists("wortsieb.SAV"));
  std::printf("listings beside the reorganisation: %d whole, %d refused\n", whole, refused);
}

// A reorganisation that cannot be done is told with the engine's error,
// and the rules stay. (A directory where the save file would go stands for
// any file that cannot be taken.)
TEST(ReorganizeTest, AFailedReorganisationIsToldAndChangesNothing) {
  ScanBox box;
  FillBox(box);
  std::filesystem::create_directory(box.Path("wortsieb.SAV"));
  const testing::ProgramRun run = box.Run({"-r"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(After(run.Out, "Reorganisiere: " + box.Path("wortsieb") + ".DAT/IX\r\n"),
            "Isamerror: 10140\r\n\r\n");
  std::filesystem::remove(box.Path("wortsieb.SAV"));
  EXPECT_EQ(testing::ActionOutput(box.Run({"-l"}).Out), kListing);
}

void PutInt32(std::string& bytes, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) {
    bytes[offset + static_cast<size_t>(i)] =
        static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
  }
}

// A save file that no rebuild made is told with its own number and
// changes nothing: the table's files stay byte for byte, the stray file
// stays for the sysop, and once it is gone the rules are all there. The
// table's own data file moved aside is still taken.
TEST(ReorganizeTest, AStraySaveFileIsToldAndChangesNothing) {
  std::mt19937 random(20270104);
  std::string noise(5000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* Name;
    std::function<std::string(std::string)> Save;  // from the table's data file
  };
  const std::vector<Case> cases = {
      {"random bytes", [&](const std::string&) { return noise; }},
      {"zeros", [](const std::string&) { return std::string(5000, '\0'); }},
      {"another record length",
       [](std::string dat) {
         PutInt32(dat, 12, 200);
         return dat;
       }},
      {"a free count the chain does not hold",
       [](std::string dat) {
         PutInt32(dat, 4, 3);
         return dat;
       }},
      {"a free link beyond the records",
       [](std::string dat) {
         const size_t first = static_cast<uint8_t>(dat[0]);
         PutInt32(dat, first * kFilterRuleSize, 9);
         return dat;
       }},
      {"more records counted than the file holds",
       [](std::string dat) {
         PutInt32(dat, 8, 6);
         return dat;
       }},
      {"a cut record", [](const std::string& dat) { return dat.substr(0, dat.size() - 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    FillBox(box);
    const std::string dat = box.Read("wortsieb.DAT");
    const std::string ix = box.Read("wortsieb.IX");
    ASSERT_EQ(dat.size(), 6u * kFilterRuleSize);
    const std::string save = c.Save(dat);
    box.Write("wortsieb.SAV", save);
    const testing::ProgramRun run = box.Run({"-r"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(After(run.Out, "Reorganisiere: " + box.Path("wortsieb") + ".DAT/IX\r\n"),
              "Isamerror: 10466\r\n\r\n");
    EXPECT_EQ(box.Read("wortsieb.DAT"), dat);
    EXPECT_EQ(box.Read("wortsieb.IX"), ix);
    EXPECT_EQ(box.Read("wortsieb.SAV"), save);
    std::filesystem::remove(box.Path("wortsieb.SAV"));
    EXPECT_EQ(testing::ActionOutput(box.Run({"-l"}).Out), kListing);
  }
  for (const bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "the data file moved aside, marked" : "the data file moved aside");
    ScanBox box;
    FillBox(box);
    std::string dat = box.Read("wortsieb.DAT");
    if (marked) dat[20] = 1;
    box.Write("wortsieb.SAV", dat);
    std::filesystem::remove(box.Path("wortsieb.DAT"));
    const testing::ProgramRun run = box.Run({"-r"});
    EXPECT_EQ(run.Out.find("Isamerror"), std::string::npos) << run.Out;
    EXPECT_FALSE(box.Exists("wortsieb.SAV"));
    EXPECT_EQ(testing::ActionOutput(box.Run({"-l"}).Out), kListing);
  }
}

// A data file that is gone, or cut before its header, beside an index
// that still holds the rules is no new table: whatever job runs, it tells
// the failure and every file stays as it was. Without any table file the
// first run creates the table, also beside an empty index file.
TEST(ReorganizeTest, AMissingOrCutDataFileBesideAFullIndexIsNoNewTable) {
  struct Case {
    const char* Name;
    std::function<void(const ScanBox&)> Damage;
    const char* OpenError;     // what the jobs that open the table tell
    const char* RebuildError;  // what "-r" tells
  };
  const std::vector<Case> cases = {
      {"empty", [](const ScanBox& b) { b.Write("wortsieb.DAT", ""); }, "10467", "10467"},
      {"cut in its header",
       [](const ScanBox& b) { b.Write("wortsieb.DAT", b.Read("wortsieb.DAT").substr(0, 10)); },
       "10467", "10467"},
      {"cut in its header slot",
       [](const ScanBox& b) { b.Write("wortsieb.DAT", b.Read("wortsieb.DAT").substr(0, 100)); },
       "10170", "10467"},
      {"missing", [](const ScanBox& b) { std::filesystem::remove(b.Path("wortsieb.DAT")); }, "9903",
       "10410"},
  };
  const std::string exchange = testing::Upload(
      {"#CMD", ":UHans Wurst", "#P0001", "VKarl Kopf @ QX", "AHans Wurst @ QX", "WHallo", "#"});
  for (const Case& c : cases) {
    for (const std::vector<std::string>& job :
         std::vector<std::vector<std::string>>{{"-f", "QX", "ex.txt"}, {"-l"}, {"-r"}}) {
      SCOPED_TRACE(std::string(c.Name) + " " + job[0]);
      ScanBox box;
      FillBox(box);
      c.Damage(box);
      const bool had_data = box.Exists("wortsieb.DAT");
      const std::string dat = had_data ? box.Read("wortsieb.DAT") : "";
      const std::string ix = box.Read("wortsieb.IX");
      box.Write("ex.txt", exchange);
      const testing::ProgramRun run = box.Run(job);
      EXPECT_EQ(run.ExitCode, 0);
      const std::string error = job[0] == "-r" ? c.RebuildError : c.OpenError;
      EXPECT_NE(run.Out.find("Isamerror: " + error + "\r\n"), std::string::npos) << run.Out;
      EXPECT_EQ(box.Exists("wortsieb.DAT"), had_data);
      if (had_data) {
        EXPECT_EQ(box.Read("wortsieb.DAT"), dat);
      }
      EXPECT_EQ(box.Read("wortsieb.IX"), ix);
      EXPECT_FALSE(box.Exists("wortsieb.SAV"));
      EXPECT_EQ(box.Read("ex.txt"), exchange);
    }
  }
  ScanBox box;
  box.Write("wortsieb.IX", "");
  const testing::ProgramRun run = box.Run({"-l"});
  EXPECT_EQ(run.Out.find("Isamerror"), std::string::npos) << run.Out;
  EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")), kFilterRuleSize);
}

// The sysop's ":r" reorganises in the middle of a scan, and the scan goes
// on with the reorganised table: the rule of the next mail lands behind
// the compacted ones, not in a hole.
TEST(ReorganizeTest, TheSysopsMailCommandReorganisesAndTheScanGoesOn) {
  ScanBox box;
  box.Write("wortsieb.CFG", "OPA Hans Wurst @ QX\r\n");
  const auto mail = [](std::vector<std::string> text) {
    std::vector<std::string> lines = {"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln"};
    lines.insert(lines.end(), text.begin(), text.end());
    return lines;
  };
  const auto scan = [&](std::vector<std::vector<std::string>> mails) {
    std::vector<std::string> lines;
    for (auto& m : mails) lines.insert(lines.end(), m.begin(), m.end());
    lines.emplace_back("#");
    const testing::ProgramRun run = box.Scan(testing::Upload(lines));
    EXPECT_EQ(run.ExitCode, 0);
    return run.Out;
  };
  scan({mail({":PA+A", ":PA+B", ":PA+C", ":PA+E"})});
  scan({mail({":pa-B", ":pa-C"})});
  EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")), 5u * kFilterRuleSize);
  const std::string out = scan({mail({":r"}), mail({":PA+D"})});
  EXPECT_NE(out.find("PM an: HANS WURST, Kommando: r\r\n" + Progress(1, 4) + Progress(1, 2)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Speichere: HANS WURST"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")), 4u * kFilterRuleSize);
  EXPECT_NE(box.Read("answer.txt").find(":# Daten reorganisiert"), std::string::npos);
  const std::vector<std::string> listing = {"HANS WURST|TRUE||A||0", "HANS WURST|TRUE||D||0",
                                            "HANS WURST|TRUE||E||0", ""};
  const std::vector<std::string> lines = testing::CrLfLines(box.Run({"-l"}).Out);
  EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(listing.size()), lines.end()),
            listing);

  // One that cannot be done says so in the answer.
  std::filesystem::create_directory(box.Path("wortsieb.SAV"));
  scan({mail({":r"})});
  EXPECT_NE(box.Read("answer.txt").find(":# Daten reorganisiert\r\n:Isamerror: 10140\r\n"),
            std::string::npos)
      << box.Read("answer.txt");
}

}  // namespace
}  // namespace wortsieb
