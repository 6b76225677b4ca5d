#include "mail/scan_file.h"

#include <new>
#include <string_view>

#include "exchange/block_line.h"
#include "exchange/exchange_file.h"
#include "exchange/line_end.h"
#include "mail/answer_file.h"
#include "mail/answer_mail.h"
#include "mail/line_length_lines.h"
#include "mail/mail_commands.h"
#include "mail/mail_session.h"
#include "store/keyed_table.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/exit_steps.h"
#include "util/line_list.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr size_t kSenderBoxWidth = 20;

// One command mail: a list of lines, so that a mail of more lines than a
// list holds stops the program (214) as every message does.
using MailLines = LineList;

void HandleCommandMail(MailSession& session, const MailLines& mail) {
  std::string sender;
  for (const std::string& line : mail) {
    if (!line.empty() && line[0] == 'V') {
      sender = line.substr(1);
      break;
    }
  }
  const std::string upper = UpperCase(sender);
  session.UserName = upper;
  const size_t at = upper.find('@');
  session.SenderBox = CutText(
      at == std::string::npos ? std::string_view(upper) : std::string_view(upper).substr(at + 1),
      kSenderBoxWidth);
  if (Trim(session.SenderBox) != session.BoxId) {
    WriteWarningMail(session);
    for (const std::string& line : mail) session.AnswerLines.Add(":" + line);
    return;
  }
  session.UserName = Trim(std::string_view(upper).substr(0, at));
  WriteAnswerHeader(session, sender);
  // The adds and deletes of a mail change the table under one lock, and
  // their console lines go out once the changes are in the table: a copy
  // killed before that has acknowledged none of them, and the journal
  // takes them all back.
  const size_t answered = session.AnswerLines.Count();
  const bool answer_wanted = session.AnswerWanted;
  uint16_t lock_error = 0;
  session.Table.Lock(lock_error);
  ConsoleHold();
  for (const std::string& line : mail) DoAddCommands(session, line);
  for (const std::string& line : mail) DoDeleteCommands(session, line);
  uint16_t unlock_error = 0;
  if (lock_error == 0) session.Table.Unlock(unlock_error);
  const bool undone = lock_error == 0 && (unlock_error != 0 || session.Table.ChangesUndone());
  ConsoleRelease(!undone);
  if (undone) {
    // A failure in the middle took back every change of the mail, also
    // those already told: the commands run again one at a time, each under
    // a lock of its own, and tell what became of them.
    session.AnswerLines.Truncate(answered);
    session.AnswerWanted = answer_wanted;
    for (const std::string& line : mail) DoAddCommands(session, line);
    for (const std::string& line : mail) DoDeleteCommands(session, line);
  }
  bool others = false;
  for (const std::string& line : mail) others = others || IsOtherCommand(line);
  if (others) {
    for (const std::string& line : mail) DoOtherCommands(session, line);
  }
  session.AnswerLines.Add(":# " + std::string(BannerText()));
}

// Reads every command mail of the file and handles it; other lines are
// skipped. The line that ends a mail is examined again as the next line.
void ScanMails(ExchangeFile& scanned, MailSession& session) {
  ExchangeLine line;
  bool have = scanned.ReadLine(line);
  MailLines mail;
  while (have) {
    if (!IsPersonalMessage(line.Text)) {
      have = scanned.ReadLine(line);
      continue;
    }
    mail.Clear();
    mail.Add(CutText(line.Text, kMaxCountedLength));
    while ((have = scanned.ReadLine(line)) && !IsBlockLine(line.Text)) {
      mail.Add(CutText(line.Text, kMaxCountedLength));
    }
    HandleCommandMail(session, mail);
  }
}

// Each answer is one line of the answer file: a CR or an LF in a text from
// the table (which other programs may have written) becomes a blank, so
// that no text can forge a line of its own.
std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (IsLineEndByte(c)) c = ' ';
  }
  return line;
}

void WriteAnswerLines(AnswerFile& answer, const AnswerLines& lines) {
  for (const std::string& line : lines) {
    if (!line.empty()) answer.Line(OneLine(line));
  }
}

void Say(const std::string& text) { ConsoleLine("Scannen: " + text); }

void WriteEmptyAnswerFile(const ScanContext& context) {
  AnswerFile answer(context.AnswerFile);
  if (!answer.Create()) {
    Say("Leeres " + context.AnswerFile + " konnte nicht erzeugt werden!");
    return;
  }
  answer.Line("#CMD");
  answer.Line(":PN");
  WriteLineLengthLines(context.Table, context.DefaultLineLength, answer);
  answer.Line("#");
  if (!answer.Commit()) Say("Leeres " + context.AnswerFile + " konnte nicht geschrieben werden!");
}

void Scan(const ScanContext& context) {
  ExchangeFile scanned;
  // Every line is held as a counted string: the rest of a longer line
  // would only be cut off again.
  scanned.KeepAtMost(kMaxCountedLength);
  if (!scanned.Open(context.ScannedFile)) {
    Say(context.ScannedFile + " existiert nicht!");
    return;
  }
  MailSession session(context.Table, context.Config, context.BoxId);
  AnswerFile answer(context.AnswerFile);
  if (!answer.Create()) {
    Say(context.AnswerFile + " konnte nicht erzeugt werden!");
  } else {
    session.AnswerLines.Add("#CMD");
    session.AnswerLines.Add(":PN");
    ScanMails(scanned, session);
    WriteLineLengthLines(context.Table, context.DefaultLineLength, session.AnswerLines);
    session.AnswerLines.Add("#");
    WriteAnswerLines(answer, session.AnswerLines);
    session.AnswerLines.Clear();
    if (!answer.Commit()) Say(context.AnswerFile + " konnte nicht geschrieben werden!");
  }
  if (!session.AnswerWanted) WriteEmptyAnswerFile(context);
  scanned.Close();
}

}  // namespace

void ScanFile(const ScanContext& context) {
  try {
    Scan(context);
  } catch (const std::bad_alloc&) {
    // A line that no longer fits into memory ends the run as a full list does.
    StopProgram(kLineListOverflowExitCode);
  }
}

}  // namespace wortsieb
