// A rule table of the installation's key layout in a scratch directory,
// with a running engine, a configuration and the session of one command
// mail's sender, for tests of the mail commands and of scanning in this
// process. Texts are written in UTF-8 in the tests and reach the code as
// code page 437, as they come in an upload; what comes out is turned back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "mail/mail_commands.h"
#include "mail/mail_session.h"
#include "store/config.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "support/console_capture.h"
#include "support/scratch_dir.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb::testing {

// A rule as a test states it (UTF-8).
struct RuleSpec {
  std::string User, Group, Sender, Subject, Kind = "PA";
  uint8_t DeleteAll = 1;
  int32_t LineLength = 0;
};

// A stored rule as one line: user|group|sender|subject|kind|delete-all|line
// length, the texts as UTF-8.
inline std::string RuleText(const FilterRule& rule) {
  return Utf8FromCp437(rule.UserName()) + "|" + Utf8FromCp437(rule.Group()) + "|" +
         Utf8FromCp437(rule.SenderPattern()) + "|" + Utf8FromCp437(rule.SubjectPattern()) + "|" +
         std::string(rule.Kind()) + "|" + std::to_string(rule.DeleteAll()) + "|" +
         std::to_string(rule.LineLength());
}

// Key 1 of a rule as the console shows it: user, group, sender and subject
// pattern padded to their widths.
inline std::string RuleKey(std::string user, std::string group = "", std::string sender = "",
                           std::string subject = "") {
  user.resize(kUserNameWidth, ' ');
  group.resize(kGroupWidth, ' ');
  sender.resize(kSenderPatternWidth, ' ');
  subject.resize(kSubjectPatternWidth, ' ');
  return user + group + sender + subject;
}

// What one step left behind: the answer lines it appended and the console
// lines it wrote, as UTF-8.
struct Outcome {
  std::vector<std::string> Answer;
  std::vector<std::string> Console;
};

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EngineRunning()) StopEngine();
    StartEngine(0, 0);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    ASSERT_EQ(ReadKeyFile(std::string(WORTSIEB_SOURCE_DIR) + "/data/wortsieb.KEY", keys_), "");
    table_ = std::make_unique<KeyedTable>(scratch_.Path("wortsieb"), kFilterRuleSize, &keys_);
    table_->OpenTable();
    ASSERT_EQ(table_->LastError, 0);
    session_ = std::make_unique<MailSession>(*table_, config_, "QX");
    session_->UserName = "HANS WURST";
  }
  void TearDown() override {
    session_.reset();
    if (table_) table_->CloseTable();
    table_.reset();
    StopEngine();
  }

  // Names a sysop, as an "OPA" line of the configuration does.
  void Sysop(const std::string& opa_line) { config_.AddLine(Cp437(opa_line)); }

  // Stores a rule straight into the table, whatever a command would store.
  void Store(const RuleSpec& wanted) {
    FilterRule rule = FilterRule::FromFields({Cp437(wanted.User), Cp437(wanted.Group),
                                              Cp437(wanted.Sender), Cp437(wanted.Subject),
                                              wanted.Kind, wanted.DeleteAll, 1, wanted.LineLength});
    ASSERT_EQ(table_->StoreRecord(rule.data()), 0)
        << wanted.User << " " << wanted.Sender << wanted.Subject;
  }

  // Every rule of the table in key order, as RuleText.
  std::vector<std::string> Rules() {
    std::vector<std::string> rules;
    FilterRule rule;
    for (RuleCursor all = RuleCursor::All(*table_); all.AtRule(); all.Next()) {
      if (all.Read(rule)) rules.push_back(RuleText(rule));
    }
    return rules;
  }

  // The line as a mail of its own carries it out: the add pass, the
  // delete pass, and the other commands when it is one of them.
  Outcome Command(const std::string& utf8_line) {
    const std::string line = Cp437(utf8_line);
    const size_t before = session_->AnswerLines.Count();
    ConsoleCapture console;
    DoAddCommands(*session_, line);
    DoDeleteCommands(*session_, line);
    if (IsOtherCommand(line)) DoOtherCommands(*session_, line);
    Outcome outcome;
    for (const std::string& text : ConsoleLines(console.Take())) {
      outcome.Console.push_back(Utf8FromCp437(text));
    }
    for (size_t i = before; i < session_->AnswerLines.Count(); ++i) {
      outcome.Answer.push_back(Utf8FromCp437(session_->AnswerLines.At(i)));
    }
    return outcome;
  }

  // Lines of CR LF text, without the line ends.
  static std::vector<std::string> ConsoleLines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < bytes.size();) {
      size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  bool AnswerWanted() const { return session_->AnswerWanted; }

  ScratchDir scratch_{"ws_mail"};
  KeyDescriptionSet keys_;
  Config config_;
  std::unique_ptr<KeyedTable> table_;
  std::unique_ptr<MailSession> session_;
};

}  // namespace wortsieb::testing
