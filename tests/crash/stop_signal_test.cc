// A box shut down (SIGTERM, SIGHUP), the sysop's keyboard (SIGINT) and a
// console closed early (SIGPIPE) stop a job of the built program in the
// middle: the job ends at the head of its next round and the run ends as
// a normal end does, with code 0, the table written back and closed (no
// in-update mark, so the next run opens it as it is), every rule
// acknowledged in it, and no file half written.
#include <signal.h>
#include <sys/ioctl.h>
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

// The console of a signalled run is whole, and the scan stops only between
// two mails, once the changes before are told: the table holds exactly the
// rules last said stored.
void ExpectTableAsSaid(const TableState& table, const ConsoleRules& said) {
  for (const std::string& rule : table.Rules) {
    if (!said.Stored.contains(rule)) ADD_FAILURE() << "not last said stored: " << rule;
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
    // The answer of a scan cut short is not written, nor left half done.
    EXPECT_FALSE(box.Exists("answer.txt"));
    EXPECT_FALSE(box.Exists("answer.txt.tmp"));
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

// Starts the run with its console in a pipe that is not read until the
// run waits on it, in the middle of the lines of its job; then the signal,
// and the console read to its end. The run's exit code goes to exit_code.
std::string SignalWhileTheConsoleWaits(const CrashBox& box, const std::vector<std::string>& args,
                                       int signal_number, int& exit_code) {
  int console = -1;
  const pid_t pid = box.Start(args, {}, "", &console);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return "";
  // It waits once the pipe holds the same bytes, a good part of a pipe's
  // worth, for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto since = std::chrono::steady_clock::now();
  int held = -1;
  for (;;) {
    int in_pipe = 0;
    ::ioctl(console, FIONREAD, &in_pipe);
    const auto now = std::chrono::steady_clock::now();
    if (in_pipe != held) {
      held = in_pipe;
      since = now;
    } else if (in_pipe > 32768 && now - since > std::chrono::milliseconds(300)) {
      break;
    }
    if (now > deadline) {
      ADD_FAILURE() << "the run never waited on its console";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, signal_number);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(console, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<size_t>(n));
  }
  ::close(console);
  exit_code = CrashBox::WaitFor(pid);
  return seen;
}

// The lines of a console that begin with prefix, and whether the console
// ends with the empty line of a whole run.
size_t LinesBeginningWith(const std::string& console, const std::string& prefix) {
  size_t lines = 0;
  for (size_t at = 0; (at = console.find("\r\n" + prefix, at)) != std::string::npos; at += 2) {
    ++lines;
  }
  return lines;
}
bool EndsAsAWholeRun(const std::string& console) { return console.ends_with("\r\n\r\n"); }

// "-l" and "-q" stop between two rules of their listing, and "-d" between
// two rules it removed, each told: the table holds every rule but those
// said deleted.
TEST(StopSignalTest, ASignalEndsAListingOrADeletionBetweenTwoRules) {
  const TableFiles& files = ScannedTable(1, 5000);
  const std::string deleting = Cp437("Lösche: ") + "USER0 CRASH";
  struct Case {
    std::vector<std::string> Args;
    std::string Line;  // what each line of the job begins with
    bool Deletes;
  };
  const Case cases[] = {{{"-l"}, "USER0 CRASH|", false},
                        {{"-q", "User0", "Crash"}, "USER0 CRASH|", false},
                        {{"-d", "User0", "Crash"}, deleting, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    CrashBox box;
    files.PutInto(box);
    const std::set<std::string> before = ReadTable(box).Rules;
    int exit_code = -1;
    const std::string console = SignalWhileTheConsoleWaits(box, c.Args, SIGTERM, exit_code);
    EXPECT_EQ(exit_code, 0);
    const size_t told = LinesBeginningWith(console, c.Line);
    EXPECT_GT(told, 0u);
    EXPECT_LT(told, before.size()) << "the signal came too late to stop the job";
    EXPECT_FALSE(EndsAsAWholeRun(console));
    const TableState table = ReadTable(box);
    EXPECT_EQ(table.OpenError, 0);
    EXPECT_EQ(table.InUpdate, 0);
    EXPECT_EQ(table.Fault, "");
    EXPECT_EQ(table.Rules.size(), before.size() - (c.Deletes ? told : 0))
        << "the rules removed are not those said deleted";
  }
}

// "-f" stops between two pieces of the file: the file stays as it was,
// and no temporary file is left.
TEST(StopSignalTest, ASignalLeavesTheFilteredFileAsItWas) {
  CrashBox box;
  box.Write("upload.txt",
            "#P1\r\nVHans Wurst @ QX\r\nAWortsieb @ QX\r\nWFilter\r\n:PA+Meier @ XY\r\n#\r\n");
  ASSERT_EQ(box.Run(box.ScanArgs()), 0);
  constexpr int kMessages = 30000;
  std::string exchange = "#CMD\r\n:UHans Wurst\r\n";
  for (int m = 0; m < kMessages; ++m) {
    exchange += "#P" + std::to_string(m) + "\r\nVKarl Meier @ XY\r\nWHallo " + std::to_string(m) +
                "\r\n:Text\r\n";
  }
  exchange += "#\r\n";
  box.Write("exchange.txt", exchange);
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    int exit_code = -1;
    const std::string console =
        SignalWhileTheConsoleWaits(box, {"-f", "QX", "exchange.txt"}, signal_number, exit_code);
    EXPECT_EQ(exit_code, 0);
    const size_t told = LinesBeginningWith(console, "Filtern: KARLMEIER@XY, ");
    EXPECT_GT(told, 0u);
    EXPECT_LT(told, static_cast<size_t>(kMessages)) << "the signal came too late to stop the job";
    EXPECT_FALSE(EndsAsAWholeRun(console));
    EXPECT_TRUE(box.Read("exchange.txt") == exchange) << "the file was changed";
    EXPECT_FALSE(box.Exists("exchange.tmp"));
    const TableState table = ReadTable(box);
    EXPECT_EQ(table.InUpdate, 0);
    EXPECT_EQ(table.Rules.size(), 1u);
  }
}

}  // namespace
}  // namespace wortsieb::testing
