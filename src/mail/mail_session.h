// MailSession: what the mail commands of one scan share. The caller owns
// the table and the configuration; the session owns the answer being
// collected and the state of the command mail in hand: its sender and the
// one rule buffer through which rules are stored and read. AnswerWanted
// turns true once the answer file must carry the collected mails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "mail/answer_lines.h"
#include "mail/pending_lines.h"
#include "store/filter_rule.h"
#include "util/console.h"

namespace wortsieb {

class Config;
class KeyedTable;

struct MailSession {
  MailSession(KeyedTable& table, const Config& config, std::string box_id)
      : Table(table), Config(config), BoxId(std::move(box_id)) {}
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  KeyedTable& Table;
  const wortsieb::Config& Config;
  std::string BoxId;  // the own box, at most 20 characters

  std::string UserName;   // sender of the mail in hand: upper case, no box
  std::string SenderBox;  // its box part, at most 20 characters
  wortsieb::AnswerLines AnswerLines;
  bool AnswerWanted = false;
  // The caller holds the table's lock around the commands and tells their
  // console lines only once the lock's changes are in the files.
  bool UnderOneLock = false;
  // Where the lines that tell of changes wait until the changes are in the
  // table (the scan's batch); none: they are written at once.
  PendingLines* Pending = nullptr;
  // A failure of the table was said on the console (once per scan).
  bool TableFailureTold = false;

  // The console line that tells of a change.
  void TellChange(std::string_view line) {
    if (Pending != nullptr) {
      Pending->Add(line);
    } else {
      ConsoleLine(line);
    }
  }

  FilterRule Rule;
  std::string ConsoleText;  // reused for the lines that tell of each command
  std::string Argument;     // reused for the arguments of each command
  std::string SecondArgument;
};

}  // namespace wortsieb
