// A box shut down (SIGTERM, SIGHUP), the sysop's keyboard (SIGINT) and a
// console closed early (SIGPIPE) stop a large "-s" of the built program in
// the middle: the run ends through its exit steps with code 0, the table
// is written back and closed as at a normal end (no in-update mark, so the
// next run opens it as it is), and every rule acknowledged is in it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

constexpr int kUsers = 10;
constexpr int kRules = 1000;

const std::set<std::string>& AskedRules() { return WholeScanOf(kUsers, kRules).Asked; }

// The upload of the whole scan with a mail that asks for the user's
// settings (":i") after the first user's mails. Such a mail runs alone, so
// the first user's lines get out before it, while every mail after it,
// far fewer lines than one batch takes at most, runs in one batch: the
// signal that follows those first lines comes in the middle of that batch,
// and must end it after the mail in hand. The mail changes no rule, so the
// whole scan of the plain upload still tells what is asked for.
std::string UploadWithAnEarlyBreak() {
  std::string upload = RulesUpload(kUsers, kRules);
  const std::string first_user = "VUser0 Crash @ QX\r\n";
  const size_t second_user = upload.find("VUser1 Crash @ QX\r\n");
  const size_t at = upload.rfind("#P", second_user);
  upload.insert(at, "#P0\r\n" + first_user + "AWortsieb @ QX\r\nWFilter\r\n:i\r\n#\r\n");
  return upload;
}

// The console of a signalled run is whole, and the run stops only between
// steps: the table holds exactly the rules last said stored, but for at
// most the one rule stored just before the stop, whose line was not yet
// written.
void ExpectTableAsSaid(const TableState& table, const ConsoleRules& said) {
  size_t unsaid = 0;
  for (const std::string& rule : table.Rules) {
    if (!said.Stored.contains(rule) && ++unsaid > 1)
      ADD_FAILURE() << "not last said stored: " << rule;
  }
  for (const std::string& rule : said.Stored) {
    if (!table.Rules.contains(rule)) ADD_FAILURE() << "said stored, missing: " << rule;
  }
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(StopSignalTest, ASignalledScanEndsAsANormalEndWithEveryAcknowledgedRule) {
  const std::set<std::string>& asked = AskedRules();
  ASSERT_GT(asked.size(), 15000u);
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    CrashBox box;
    box.Write("upload.txt", UploadWithAnEarlyBreak());
    const pid_t pid = box.Start(box.ScanArgs());
    ASSERT_GT(pid, 0);
    // The first rules are acknowledged: the scan is under way.
    ASSERT_TRUE(WaitUntil(
        [&] { return box.Read("console.txt").find("Speichere: ") != std::string::npos; }));
    ::kill(pid, signal_number);
    EXPECT_EQ(CrashBox::WaitFor(pid), 0);
    const ConsoleRules said = RulesOnConsole(box.Read("console.txt"));
    EXPECT_LT(said.StoredLines, asked.size()) << "the signal came too late to stop the scan";
    const TableState table = ReadTable(box);
    ExpectRulesKept(table, said, WholeScanOf(kUsers, kRules));
    ExpectTableAsSaid(table, said);
  }
}

TEST(StopSignalTest, AConsoleClosedEarlyEndsTheScanAsANormalEnd) {
  const std::set<std::string>& asked = AskedRules();
  CrashBox box;
  box.Write("upload.txt", UploadWithAnEarlyBreak());
  int console = -1;
  const pid_t pid = box.Start(box.ScanArgs(), {}, "", &console);
  ASSERT_GT(pid, 0);
  std::string seen;
  char buffer[4096];
  while (seen.find("Speichere: ") == std::string::npos) {
    const ssize_t n = ::read(console, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  ::close(console);
  EXPECT_EQ(CrashBox::WaitFor(pid), 0);
  const ConsoleRules said = RulesOnConsole(seen);
  ASSERT_GT(said.StoredLines, 0u);
  const TableState table = ReadTable(box);
  EXPECT_LT(table.Rules.size(), asked.size() - kUsers * kRules / 3) << "the scan was not stopped";
  ExpectRulesKept(table, said, WholeScanOf(kUsers, kRules));
}

// A signal in the middle of "-r" takes effect when the rebuild is done:
// the run ends with 0, the table is whole, compact and unmarked, and no
// save file is left.
TEST(StopSignalTest, ASignalDuringAReorganisationTakesEffectWhenItIsDone) {
  const TableFiles& files = ScannedTable(kUsers, kRules);
  CrashBox box;
  files.PutInto(box);
  const std::set<std::string> before = ReadTable(box).Rules;
  const pid_t pid = box.Start({"-r"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return box.Read("console.txt").find(Cp437("Datensätze: ")) != std::string::npos; }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(CrashBox::WaitFor(pid), 0);
  EXPECT_FALSE(box.Exists("wortsieb.SAV"));
  ExpectRulesUnchanged(ReadTable(box), before);
  EXPECT_EQ(std::filesystem::file_size(box.Path("wortsieb.DAT")),
            (before.size() + 1) * kFilterRuleSize)
      << "the data file is compact";
}

}  // namespace
}  // namespace wortsieb::testing
