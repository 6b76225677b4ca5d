// Several copies of the built program at once on one rule table, as a box
// with several lines starts them: "-s" for different users, "-f", "-q" and
// "-l" beside them. Every acknowledged rule must be in the table, every
// "-f" must apply all rules stored before it started, and the table must
// pass the structural check afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "isam/tree_check.h"
#include "scan_box.h"
#include "support/holding_process.h"
#include "util/record_lock.h"
#include "util/text.h"

namespace wortsieb {
namespace {

using testing::Cp437Lines;
using testing::CrLfLines;
using testing::RuleSpec;
using testing::ScanBox;

constexpr int kFilterRules = 20;
constexpr int kRulesPerUpload = 120;
constexpr int kScanCopies = 4;
constexpr int kFilterCopies = 2;
constexpr int kRounds = 3;

// Counts the lines that begin with prefix, not those that merely contain it. Each line is
// converted first, so prefix is given as UTF-8.
int CountLines(const std::string& out, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : CrLfLines(out))
    count += Utf8FromCp437(line).rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

// The exchange file prepared for the filtered user: messages from senders
// that her rules name and from others, interleaved.
std::vector<std::string> ExchangeFor(int messages, std::vector<std::string>& kept) {
  std::vector<std::string> lines = {"#CMD", ":UFrieda Filter"};
  kept = lines;
  for (int i = 0; i < messages; ++i) {
    const bool spam = i % 2 == 0;
    const std::string sender =
        spam ? "Spam" + std::to_string(i / 2 % kFilterRules) : "Gut" + std::to_string(i);
    const std::vector<std::string> message = {
        "#P" + std::to_string(1000 + i), "V" + sender + " @ XY", "AFrieda Filter @ QX",
        "WBetreff " + std::to_string(i), ":Text " + std::to_string(i)};
    lines.insert(lines.end(), message.begin(), message.end());
    if (!spam) kept.insert(kept.end(), message.begin(), message.end());
  }
  lines.emplace_back("#");
  kept.emplace_back("#");
  return lines;
}

std::string UploadFor(const std::string& user, int round, int copy) {
  std::vector<std::string> lines = {"#P0001", "V" + user + " @ QX", "AFilter @ QX", "WRegeln"};
  for (int i = 0; i < kRulesPerUpload; ++i) {
    lines.push_back(":PA+Absender" + std::to_string(round) + "x" + std::to_string(copy) + "x" +
                    std::to_string(i) + "@XY");
  }
  lines.emplace_back("#");
  return Cp437Lines(lines);
}

std::string UserOf(int round, int copy) {
  // One user per upload, such as "Uwe21" for round 2, copy 1. The two numbers are joined without a
  // separator, so names stay distinct only while both counts are at most 10.
  return "Uwe" + std::to_string(round) + std::to_string(copy);
}

TEST(ConcurrentCopiesTest, CopiesSideBySideLoseNoRuleAndFilterByEveryRule) {
  ScanBox box;
  std::vector<RuleSpec> rules;
  for (int i = 0; i < kFilterRules; ++i) {
    rules.push_back({"FRIEDA FILTER", "", "SPAM" + std::to_string(i) + "@XY", "", "PA", 1});
  }
  // StoreRules closes the table again before it returns. It must not stay open here, because a
  // program run cannot read a table that this process holds.
  testing::StoreRules(box, rules);
  std::vector<std::string> kept;
  const std::string exchange = Cp437Lines(ExchangeFor(800, kept));

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    struct Copy {
      pid_t Pid;
      std::string Out;
      std::string Kind;
      int Number;
    };
    std::vector<Copy> copies;
    for (int c = 0; c < kScanCopies; ++c) {
      const std::string n = std::to_string(c);
      box.Write("upload" + n + ".txt", UploadFor(UserOf(round, c) + " Test", round, c));
      copies.push_back({0, box.Path("out-s" + n), "s", c});
    }
    for (int c = 0; c < kFilterCopies; ++c) {
      // "-f" rewrites its file in place, so every round needs a fresh copy, and each filter copy
      // gets a file of its own.
      box.Write("ex" + std::to_string(c) + ".txt", exchange);
      copies.push_back({0, box.Path("out-f" + std::to_string(c)), "f", c});
    }
    copies.push_back({0, box.Path("out-q"), "q", 0});
    copies.push_back({0, box.Path("out-l"), "l", 0});
    // All input files exist by now, so this loop does nothing but start programs and their runs
    // can overlap. Waiting inside it would run them one after another.
    for (Copy& copy : copies) {
      const std::string n = std::to_string(copy.Number);
      std::vector<std::string> args;
      if (copy.Kind == "s") args = {"-s", "QX", "76", "answer" + n + ".txt", "upload" + n + ".txt"};
      if (copy.Kind == "f") args = {"-f", "QX", "ex" + n + ".txt"};
      if (copy.Kind == "q") args = {"-q", "Frieda", "Filter"};
      if (copy.Kind == "l") args = {"-l"};
      copy.Pid = box.Start(args, copy.Out);
    }
    for (Copy& copy : copies) {
      SCOPED_TRACE(copy.Kind + std::to_string(copy.Number));
      // The output file is read only after its program has ended, when it is complete.
      EXPECT_EQ(ScanBox::Finish(copy.Pid), 0);
      std::ifstream in(copy.Out, std::ios::binary);
      const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (copy.Kind == "s") {
        EXPECT_EQ(CountLines(out, "Speichere: "), kRulesPerUpload) << out;
      }
      if (copy.Kind == "f") {
        // The uploads running alongside add rules for other users only, so the expected file is
        // the same in every round.
        EXPECT_EQ(box.Read("ex" + std::to_string(copy.Number) + ".txt"), Cp437Lines(kept)) << out;
      }
      if (copy.Kind == "q" || copy.Kind == "l") {
        // "-l" may also list rules of the uploading users, in numbers that depend on timing; the
        // prefix leaves just the fixed 20.
        EXPECT_EQ(CountLines(out, "FRIEDA FILTER|"), kFilterRules) << out;
      }
    }
  }

  // Afterwards, one copy at a time: every acknowledged rule is there.
  for (int round = 0; round < kRounds; ++round) {
    for (int c = 0; c < kScanCopies; ++c) {
      const testing::ProgramRun run = box.Run({"-q", UserOf(round, c), "Test"});
      EXPECT_EQ(CountLines(run.Out, UpperCase(UserOf(round, c)) + " TEST|"), kRulesPerUpload)
          << run.Out;
    }
  }
  // Opened last, since the "-q" runs above need the table free.
  testing::BoxTable table(box);
  EXPECT_EQ(CheckAllIndexTrees(table.Table().Handle), "");
  // 20 + 3 * 4 * 120 = 1460 records: neither a lost rule nor a leftover or doubled record passes.
  EXPECT_EQ(UsedRecords(table.Table().Handle),
            kFilterRules + kRounds * kScanCopies * kRulesPerUpload);
}

// "-r" beside copies that come and go: eight copies run at all times,
// each replaced by the next as it ends, and "-r" starts among them. It
// finishes while they still come and go (no copy keeps it out), and every
// copy, also those that start while it waits or works, answers as before
// or after it: "-q" and "-l" list every rule, "-f" filters by every rule,
// "-s" acknowledges every rule, and the rules are there afterwards.
// Seeded order of jobs, bounded rounds, time and copies.
TEST(ConcurrentCopiesTest, AReorganisationBesideCopiesThatComeAndGoFinishesAndTheyWaitForIt) {
  ScanBox box;
  constexpr int kOtherRules = 20000;
  std::vector<RuleSpec> rules;
  for (int i = 0; i < kFilterRules; ++i) {
    rules.push_back({"FRIEDA FILTER", "", "SPAM" + std::to_string(i) + "@XY", "", "PA", 1});
  }
  for (int i = 0; i < kOtherRules; ++i) {
    rules.push_back({"USER " + std::to_string(i % 30), "", "S" + std::to_string(i), "", "PA", 1});
  }
  testing::StoreRules(box, rules);
  std::vector<std::string> kept;
  const std::string exchange = Cp437Lines(ExchangeFor(200, kept));
  std::mt19937 random(20270104);
  constexpr int kRoundsBeside = 2;
  constexpr int kRunning = 8;
  // Copies started in one round at most (bounds the run; faster copies
  // come and go more often in the same time).
  constexpr int kMaxCopies = 1000;
  // Copies come and go for kChurn, and on until "-r" is done (at most
  // kGiveUp: a slow build, under the sanitizers, takes seconds for it).
  constexpr auto kChurn = std::chrono::milliseconds(2500);
  constexpr auto kGiveUp = std::chrono::seconds(60);
  constexpr auto kReorganiseAt = std::chrono::milliseconds(300);
  struct Copy {
    pid_t Pid;
    int Kind;
    int Number;
    int Round;
    int ExitCode = -1;
  };
  std::vector<Copy> copies;
  int number = 0;
  for (int round = 0; round < kRoundsBeside; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto start = std::chrono::steady_clock::now();
    pid_t reorganiser = 0;
    bool reorganised = false;
    bool reorganised_among_copies = false;
    int reorganiser_code = -1;
    const int first = number;
    std::vector<size_t> running;
    const auto churning = [&] {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      return number - first < kMaxCopies &&
             (elapsed < kChurn || (!reorganised && elapsed < kGiveUp));
    };
    while (churning()) {
      if (reorganiser == 0 && std::chrono::steady_clock::now() - start >= kReorganiseAt) {
        reorganiser = box.Start({"-r"}, box.Path("out-r"));
      }
      if (reorganiser != 0 && !reorganised) {
        int status = 0;
        if (::waitpid(reorganiser, &status, WNOHANG) == reorganiser) {
          reorganised = true;
          reorganised_among_copies = !running.empty();
          reorganiser_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      for (size_t i = 0; i < running.size();) {
        int status = 0;
        Copy& copy = copies[running[i]];
        if (::waitpid(copy.Pid, &status, WNOHANG) == copy.Pid) {
          copy.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      while (running.size() < kRunning && number - first < kMaxCopies) {
        const int kind = static_cast<int>(random() % 4);
        const std::string n = std::to_string(number);
        std::vector<std::string> args;
        if (kind == 0) args = {"-q", "Frieda", "Filter"};
        if (kind == 1) args = {"-l"};
        if (kind == 2) {
          box.Write("ex" + n + ".txt", exchange);
          args = {"-f", "QX", "ex" + n + ".txt"};
        }
        if (kind == 3) {
          box.Write("upload" + n + ".txt",
                    UploadFor(UserOf(round, number) + " Test", round, number));
          args = {"-s", "QX", "76", "answer" + n + ".txt", "upload" + n + ".txt"};
        }
        copies.push_back({box.Start(args, box.Path("out" + n)), kind, number, round});
        running.push_back(copies.size() - 1);
        ++number;
      }
      ::usleep(1000);
    }
    // Not kept out by the copies that came and went meanwhile: done while
    // they still ran.
    EXPECT_TRUE(reorganised);
    EXPECT_TRUE(reorganised_among_copies);
    if (!reorganised && reorganiser != 0) reorganiser_code = ScanBox::Finish(reorganiser);
    EXPECT_EQ(reorganiser_code, 0);
    EXPECT_EQ(box.Read("out-r").find("Isamerror"), std::string::npos) << box.Read("out-r");
    EXPECT_NE(box.Read("out-r").find(std::to_string(kFilterRules + kOtherRules)),
              std::string::npos);
    for (const size_t i : running) copies[i].ExitCode = ScanBox::Finish(copies[i].Pid);
  }
  int uploads = 0;
  for (const Copy& copy : copies) {
    SCOPED_TRACE("copy " + std::to_string(copy.Number));
    EXPECT_EQ(copy.ExitCode, 0);
    const std::string n = std::to_string(copy.Number);
    const std::string out = box.Read("out" + n);
    EXPECT_EQ(out.find("Isamerror"), std::string::npos) << out;
    if (copy.Kind <= 1) {
      EXPECT_EQ(CountLines(out, "FRIEDA FILTER|"), kFilterRules) << out;
    }
    if (copy.Kind == 1) {
      EXPECT_EQ(CountLines(out, "USER "), kOtherRules) << out;
    }
    if (copy.Kind == 2) {
      EXPECT_EQ(box.Read("ex" + n + ".txt"), Cp437Lines(kept)) << out;
    }
    if (copy.Kind == 3) {
      ++uploads;
      EXPECT_EQ(CountLines(out, "Speichere: "), kRulesPerUpload) << out;
      const std::string user = UserOf(copy.Round, copy.Number);
      const testing::ProgramRun run = box.Run({"-q", user, "Test"});
      EXPECT_EQ(CountLines(run.Out, UpperCase(user) + " TEST|"), kRulesPerUpload) << run.Out;
    }
  }
  EXPECT_FALSE(box.Exists("wortsieb.SAV"));
  testing::BoxTable table(box);
  EXPECT_EQ(CheckAllIndexTrees(table.Table().Handle), "");
  EXPECT_EQ(UsedRecords(table.Table().Handle),
            kFilterRules + kOtherRules + uploads * kRulesPerUpload);
}

// Copies that find no table at the same moment: one creates it, the
// others wait for it and open it; none reports a failure.
TEST(ConcurrentCopiesTest, CopiesThatFindNoTableAtOnceMakeOneAndUseIt) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScanBox box;
    std::vector<pid_t> copies;
    for (int c = 0; c < 8; ++c)
      copies.push_back(box.Start({"-l"}, box.Path("out" + std::to_string(c))));
    for (size_t c = 0; c < copies.size(); ++c) {
      EXPECT_EQ(ScanBox::Finish(copies[c]), 0);
      const std::string out = box.Read("out" + std::to_string(c));
      EXPECT_EQ(out.find("Isamerror"), std::string::npos) << out;
    }
    EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")), kFilterRuleSize);
  }
}

// A process of the test that holds the table's write lock (every slot of
// the dialog file) until it is ended.
class LockHolder : public testing::HoldingProcess {
 public:
  explicit LockHolder(const std::string& dialog)
      : HoldingProcess([&dialog] {
          const int fd = ::open(dialog.c_str(), O_RDWR);
          return fd >= 0 && LockRecordRange(fd, 3, 1024, 0) == 0;
        }) {}
};

// A copy that finds the table held waits as long as the README and the
// manual say (the write lock's 12 s, for the open too) and then reports
// the table busy; "-r" gives up as soon. Loose bounds: at least the
// promise, less than twice it.
TEST(ConcurrentCopiesTest, ACopyGivesUpOnAHeldTableAfterTheWaitItPromises) {
  ScanBox box;
  testing::StoreRules(box, {{"FRIEDA FILTER", "", "SPAM@XY", "", "PA", 1}});
  ASSERT_EQ(ScanBox::Finish(box.Start({"-l"}, box.Path("first.out"))), 0);
  const LockHolder holder(box.Path("wortsieb.DIA"));
  ASSERT_TRUE(holder.Holding());
  constexpr auto kPromise = std::chrono::seconds(12);
  const auto start = std::chrono::steady_clock::now();
  const pid_t query = box.Start({"-q", "Frieda", "Filter"}, box.Path("q.out"));
  const pid_t reorganiser = box.Start({"-r"}, box.Path("r.out"));
  EXPECT_EQ(ScanBox::Finish(query), 0);
  EXPECT_EQ(ScanBox::Finish(reorganiser), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, kPromise);
  EXPECT_LT(took, 2 * kPromise);
  EXPECT_NE(box.Read("q.out").find("Isamerror: 10355\r\n"), std::string::npos) << box.Read("q.out");
  EXPECT_NE(box.Read("r.out").find("Isamerror: 10355\r\n"), std::string::npos) << box.Read("r.out");
  EXPECT_FALSE(box.Exists("wortsieb.SAV"));
}

}  // namespace
}  // namespace wortsieb
