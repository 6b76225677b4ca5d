// Consecutive command mails of one upload that only add and delete rules
// run under one lock of the table, their console lines held until the
// lock's changes are written. Whatever the mails hold, the console, the
// replies of the answer mails and the table come out as when every mail
// is scanned on its own, one upload per run, each under a lock of its
// own. A copy that wants the table while a long upload runs gets it after
// at most one mail.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"
#include "support/sanitizer_build.h"

namespace wortsieb {
namespace {

using testing::ActionLines;
using testing::CrLfLines;
using testing::ProgramRun;
using testing::ScanBox;
using testing::Upload;

using Lines = std::vector<std::string>;

struct Mail {
  std::string Sender;  // "name @ box"
  Lines Commands;
};

Lines MailLines(const Mail& mail, int number) {
  Lines lines = {"#P" + std::to_string(number), "V" + mail.Sender, "AWortsieb @ QX", "WFilter"};
  lines.insert(lines.end(), mail.Commands.begin(), mail.Commands.end());
  return lines;
}

std::string UploadOf(const std::vector<Mail>& mails, size_t first, size_t count) {
  Lines lines;
  for (size_t i = first; i < first + count && i < mails.size(); ++i) {
    const Lines mail = MailLines(mails[i], static_cast<int>(i + 1));
    lines.insert(lines.end(), mail.begin(), mail.end());
  }
  lines.push_back("#");
  return Upload(lines);
}

// The replies of the answer mails: the quoted commands and their error
// lines, without headers, banners and line-length lines.
Lines Replies(const ScanBox& box) {
  Lines replies;
  for (const std::string& line : CrLfLines(box.Read("answer.txt"))) {
    if (line.empty() || line[0] != ':' || line.rfind(":# ", 0) == 0 || line == ":PN" ||
        line.rfind(":U", 0) == 0)
      continue;
    replies.push_back(line);
  }
  return replies;
}

Lines Listing(const ScanBox& box) { return testing::ActionOutput(box.Run({"-l"}).Out); }

struct BatchCase {
  std::string Name;
  std::vector<Mail> Mails;
};

// Mails of many rules, and of as many lines of plain text besides (which
// the batch holds as well, but which ask for nothing).
std::vector<Mail> ManyMails(int mails, int rules, int text_lines = 0) {
  std::vector<Mail> all;
  for (int m = 0; m < mails; ++m) {
    Mail mail{"Viele" + std::to_string(m % 7) + " Leute @ QX", {}};
    for (int t = 0; t < text_lines; ++t) {
      mail.Commands.push_back("Ein langer Brief, Zeile " + std::to_string(t) +
                              std::string(220, '.'));
    }
    for (int r = 0; r < rules; ++r) {
      // Keys as long as they come, whose group and sender pattern differ
      // from the rule's before at their first letter and hold no blanks:
      // the held lines, packed, pass their bound within a few mails.
      const std::string n = std::to_string(r);
      const char first = static_cast<char>('A' + r % 26);
      mail.Commands.push_back(":GA+" + std::string(1, first) + "Gruppe" + std::to_string(m % 3) +
                              std::string(30 - 8 - n.size(), 'x') + n + "," +
                              std::string(1, first) + "Absender" + n +
                              std::string(50 - 9 - n.size(), 'y'));
    }
    if (m % 9 == 4) {
      mail.Commands.push_back(":ga-BGruppe0" + std::string(21, 'x') + "1,BAbsender1" +
                              std::string(40, 'y'));
    }
    if (m % 11 == 6) mail.Commands.push_back(":GW+Ungültig,(offen");
    all.push_back(mail);
  }
  return all;
}

std::vector<BatchCase> BatchCases() {
  std::vector<BatchCase> cases = {
      {"a rule stored twice in one mail",
       {{"Anna Alt @ QX", {":PA+Meier", ":pa+Meier", ":PW+Werbung", ":PW+Werbung"}},
        {"Bert Bunt @ QX", {":PA+Meier", ":PA+Meier @ XY", ":pa+meier @ xy"}}}},
      {"a rule deleted and stored again in one mail and across the mails of a batch",
       {{"Anna Alt @ QX", {":pa-Meier", ":PA+Meier", ":PW+Werbung"}},
        {"Anna Alt @ QX", {":PA+Meier"}},
        {"Anna Alt @ QX", {":pa+Meier", ":GA+Sport,Meier"}},
        {"Cleo Chor @ QX", {":GA+Sport,Meier"}},
        {"Anna Alt @ QX", {":pa-Meier", ":ga-Sport,Meier"}},
        {"Anna Alt @ QX", {":PA+Meier"}},
        {"Anna Alt @ QX", {":PA+Meier", ":pa-Meier"}},
        {"Anna Alt @ QX", {":ga+Sport,Meier"}}}},
      {"replies, other commands and mails from another box between the batches",
       {{"Anna Alt @ QX", {":PA+Meier[", ":PA+", ":PW+", ":GA+Keine Gruppe"}},
        {"Bert Bunt @ QX", {":PA+Huber", ":pa-Unbekannt"}},
        {"Bert Bunt @ QX", {":PW+(Angebot|Rabatt)", ":PW+(offen"}},
        {"Fremd Ling @ XY", {":PA+Huber"}},
        {"Bert Bunt @ QX", {":PA+Schulze"}},
        {"Bert Bunt @ QX", {":f?", ":PA+Lehmann"}},
        {"Bert Bunt @ QX", {":zl=60", ":PA+Krause"}},
        {"Cleo Chor @ QX", {":PA+Krause"}},
        {"Anna Alt @ QX", {":i"}},
        {"Anna Alt @ QX", {":PW+Werbung"}}}},
      {"more held mail lines than one batch takes", ManyMails(20, 20, 1600)},
  };
  // The held console lines reach their bound only after some 46,000
  // rules, which the sanitizer build takes long for; there the batch
  // ends at its bound, the same way, for the held mails alone.
  if (!testing::kSanitizerBuild) {
    cases.push_back({"more held console lines than one batch takes", ManyMails(20, 12000)});
  }
  return cases;
}

// The whole upload in one run against every mail in a run of its own.
TEST(ScanBatchTest, MailsTogetherGiveWhatEachMailAloneGives) {
  for (const BatchCase& c : BatchCases()) {
    SCOPED_TRACE(c.Name);
    ScanBox together;
    const ProgramRun whole = together.Scan(UploadOf(c.Mails, 0, c.Mails.size()));
    ASSERT_EQ(whole.ExitCode, 0);
    ScanBox alone;
    Lines console;
    Lines replies;
    for (size_t i = 0; i < c.Mails.size(); ++i) {
      const ProgramRun one = alone.Scan(UploadOf(c.Mails, i, 1));
      ASSERT_EQ(one.ExitCode, 0);
      const Lines lines = ActionLines(one.Out);
      console.insert(console.end(), lines.begin(), lines.end());
      const Lines answer = Replies(alone);
      replies.insert(replies.end(), answer.begin(), answer.end());
    }
    EXPECT_EQ(ActionLines(whole.Out), console);
    EXPECT_EQ(Replies(together), replies);
    EXPECT_EQ(Listing(together), Listing(alone));
  }
}

// Whether another process holds the write lock of the box's table: one
// lock over every station slot of its dialog file (offset 3 on, 101 bytes
// for the 100 stations), where opening locks the first byte only and a
// reading call its own station's slot.
bool TableWriteLocked(const ScanBox& box) {
  const int fd = ::open(box.Path("wortsieb.DIA").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 4;
  probe.l_len = 100;
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_WRLCK &&
                    probe.l_start == 3 && probe.l_len >= 101;
  ::close(fd);
  return held;
}

// A long upload keeps the table locked across its mails while nobody
// waits: here all its mails make one batch, and each mail takes a while
// (its patterns take long to compile). A second copy that wants the table
// meanwhile is let in after at most one more mail: it ends while the long
// run is still in the middle of its mails, which it would not if it had to
// wait for the batch. Both keep every rule they acknowledge.
TEST(ScanBatchTest, ACopyThatWaitsGetsTheTableAfterAtMostOneMail) {
  constexpr int kLongMails = testing::kSanitizerBuild ? 30 : 100;
  constexpr int kLongRules = 25;
  ScanBox box;
  Lines lines;
  for (int m = 0; m < kLongMails; ++m) {
    Mail mail{"Lang" + std::to_string(m) + " Lauf @ QX", {}};
    for (int r = 0; r < kLongRules; ++r) {
      mail.Commands.push_back(":PA+.{0,300}Z" + std::to_string(m) + "X" + std::to_string(r));
    }
    const Lines one = MailLines(mail, m + 1);
    lines.insert(lines.end(), one.begin(), one.end());
  }
  lines.push_back("#");
  box.Write("long.txt", Upload(lines));
  box.Write("short.txt",
            Upload({"#P1", "VKurz Lauf @ QX", "AWortsieb @ QX", "WFilter", ":PA+Wartender", "#"}));
  const pid_t long_run =
      box.Start({"-s", "QX", "76", "long-answer.txt", "long.txt"}, box.Path("long.out"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!TableWriteLocked(box) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(TableWriteLocked(box)) << "the long run never held the table";
  const pid_t short_run =
      box.Start({"-s", "QX", "76", "short-answer.txt", "short.txt"}, box.Path("short.out"));
  EXPECT_EQ(ScanBox::Finish(short_run), 0);
  // The long run's lines come out as its locks end: had the copy waited
  // for the whole batch, they would all be out by now.
  EXPECT_LT(ActionLines(box.Read("long.out")).size(), static_cast<size_t>(kLongMails * kLongRules))
      << "the copy got the table only when the long run had stored every rule";
  EXPECT_EQ(ScanBox::Finish(long_run), 0);
  const Lines short_said = ActionLines(box.Read("short.out"));
  EXPECT_EQ(short_said, Lines{"Speichere: KURZ LAUF" + std::string(30 - 9, ' ') +
                              std::string(30, ' ') + "WARTENDER"});
  const Lines long_said = ActionLines(box.Read("long.out"));
  EXPECT_EQ(long_said.size(), static_cast<size_t>(kLongMails * kLongRules));
  // The listing's last line is empty.
  EXPECT_EQ(Listing(box).size(), static_cast<size_t>(kLongMails * kLongRules + 1 + 1));
}

}  // namespace
}  // namespace wortsieb
