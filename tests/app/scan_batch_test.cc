// Consecutive command mails of one upload that only add and delete rules
// run under one lock of the table, their console lines held until the
// lock's changes are written. Whatever the mails hold, the console, the
// replies of the answer mails and the table come out as when every mail
// is scanned on its own, one upload per run, each under a lock of its
// own. A copy that wants the table while a long upload runs gets it after
// at most one mail.
#include <signal.h>
#include <sys/wait.h>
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

std::vector<Mail> ManyMails(int mails, int rules) {
  std::vector<Mail> all;
  for (int m = 0; m < mails; ++m) {
    Mail mail{"Viele" + std::to_string(m % 7) + " Leute @ QX", {}};
    for (int r = 0; r < rules; ++r) {
      // Long keys, so that the held lines pass their bound within a few mails.
      mail.Commands.push_back(":GW+Eine.Recht.Lange.Gruppe" + std::to_string(m % 3) +
                              ",Ein langer Betreff " + std::to_string(r));
    }
    if (m % 9 == 4) mail.Commands.push_back(":gw-Eine.Recht.Lange.Gruppe0,Ein langer Betreff 1");
    if (m % 11 == 6) mail.Commands.push_back(":GW+Ungültig,(offen");
    all.push_back(mail);
  }
  return all;
}

std::vector<BatchCase> BatchCases() {
  return {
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
      {"more held lines than one batch takes", ManyMails(40, 50)},
  };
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

// A long upload keeps the table locked across many mails while nobody
// waits. A second copy that wants the table meanwhile is let in after at
// most one more mail: it ends while the long run still goes on, and both
// keep every rule they acknowledge.
TEST(ScanBatchTest, ACopyThatWaitsGetsTheTableAfterAtMostOneMail) {
  // Long enough that the copy started during it ends before it, also
  // where the program runs fast; shorter where it runs slowly.
  constexpr int kLongMails = testing::kSanitizerBuild ? 1000 : 4000;
  constexpr int kLongRules = 25;
  ScanBox box;
  Lines lines;
  for (int m = 0; m < kLongMails; ++m) {
    Mail mail{"Lang" + std::to_string(m) + " Lauf @ QX", {}};
    for (int r = 0; r < kLongRules; ++r)
      mail.Commands.push_back(":PA+Absender" + std::to_string(r));
    const Lines one = MailLines(mail, m + 1);
    lines.insert(lines.end(), one.begin(), one.end());
  }
  lines.push_back("#");
  box.Write("long.txt", Upload(lines));
  box.Write("short.txt",
            Upload({"#P1", "VKurz Lauf @ QX", "AWortsieb @ QX", "WFilter", ":PA+Wartender", "#"}));
  const pid_t long_run =
      box.Start({"-s", "QX", "76", "long-answer.txt", "long.txt"}, box.Path("long.out"));
  // The long run holds the table once its first acknowledgements are out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (box.Read("long.out").find("Speichere: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(box.Read("long.out").find("Speichere: "), std::string::npos);
  const pid_t short_run =
      box.Start({"-s", "QX", "76", "short-answer.txt", "short.txt"}, box.Path("short.out"));
  EXPECT_EQ(ScanBox::Finish(short_run), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(long_run, &status, WNOHANG), 0)
      << "the long run ended before the copy that waited for it";
  EXPECT_EQ(ScanBox::Finish(long_run), 0);
  const Lines short_said = ActionLines(box.Read("short.out"));
  EXPECT_EQ(short_said, Lines{"Speichere: KURZ LAUF" + std::string(30 - 9, ' ') +
                              std::string(30, ' ') + "WARTENDER"});
  const Lines long_said = ActionLines(box.Read("long.out"));
  EXPECT_EQ(long_said.size(), static_cast<size_t>(kLongMails * kLongRules));
  const Lines listed = Listing(box);
  // The listing's last line is empty.
  EXPECT_EQ(listed.size(), static_cast<size_t>(kLongMails * kLongRules + 1 + 1));
}

}  // namespace
}  // namespace wortsieb
