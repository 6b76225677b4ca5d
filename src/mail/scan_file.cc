#include "mail/scan_file.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/block_line.h"
#include "exchange/exchange_file.h"
#include "exchange/line_end.h"
#include "mail/answer_file.h"
#include "mail/answer_mail.h"
#include "mail/answer_spill.h"
#include "mail/line_length_lines.h"
#include "mail/mail_commands.h"
#include "mail/mail_lines.h"
#include "mail/mail_session.h"
#include "mail/scan_batch.h"
#include "store/keyed_table.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/exit_steps.h"
#include "util/line_list.h"
#include "util/stop_signals.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr size_t kSenderBoxWidth = 20;

void HandleCommandMail(MailSession& session, ScanBatch& batch, const MailLines& mail) {
  std::string sender;
  for (const std::string_view line : mail) {
    if (!line.empty() && line[0] == 'V') {
      sender = line.substr(1);
      break;
    }
  }
  const std::string upper = UpperCase(sender);
  const size_t at = upper.find('@');
  const std::string box = CutText(
      at == std::string::npos ? std::string_view(upper) : std::string_view(upper).substr(at + 1),
      kSenderBoxWidth);
  bool others = false;
  for (const std::string_view line : mail) others = others || IsOtherCommand(line);
  const bool own_box = Trim(box) == session.BoxId;
  const bool alone = !own_box || others;
  if (alone) batch.End();
  session.UserName = upper;
  session.SenderBox = box;
  if (!own_box) {
    WriteWarningMail(session);
    for (const std::string_view line : mail) session.AnswerLines.Add(":" + std::string(line));
    return;
  }
  session.UserName = Trim(std::string_view(upper).substr(0, at));
  if (!alone && !batch.Open()) batch.Begin();
  WriteAnswerHeader(session, sender);
  if (batch.Open()) {
    batch.RunMail(mail);
    session.AnswerLines.Add(":# " + std::string(BannerText()));
    batch.EndIfDue();
    return;
  }
  batch.RunAlone(mail);
  if (others) {
    for (const std::string_view line : mail) DoOtherCommands(session, line);
  }
  session.AnswerLines.Add(":# " + std::string(BannerText()));
}

// Reads every command mail of the file and handles it; other lines are
// skipped. The line that ends a mail is examined again as the next line.
// False when a stop signal came before the end: the scan stops after the
// mail in hand (a listing in it ends early) and its answer is not whole.
// Answer lines of the mails before the batch in hand are final: beyond
// this many they go to the spill, so that an upload of any size holds few.
constexpr size_t kAnswerLinesHeld = 8192;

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

// Moves the lines behind the command block's head to the spill.
void SpillAnswerLines(AnswerLines& lines, AnswerSpill& spill) {
  if (lines.Count() < kLineLengthInsertIndex + kAnswerLinesHeld) return;
  for (size_t i = kLineLengthInsertIndex; i < lines.Count(); ++i) {
    if (!lines.At(i).empty()) spill.Line(OneLine(lines.At(i)));
  }
  lines.Truncate(kLineLengthInsertIndex);
}

bool ScanMails(ExchangeFile& scanned, MailSession& session, AnswerSpill& spill) {
  ScanBatch batch(session);
  MailLines mail;  // its room is taken again by each mail
  ExchangeLine line;
  bool have = scanned.ReadLine(line);
  while (have) {
    // The scan's stop: after the mail in hand, its changes told.
    if (StopRequested()) break;
    if (!IsPersonalMessage(line.Text)) {
      have = scanned.ReadLine(line);
      continue;
    }
    mail.Clear();
    mail.Add(std::string_view(line.Text).substr(0, kMaxCountedLength));
    while ((have = scanned.ReadLine(line)) && !IsBlockLine(line.Text)) {
      mail.Add(std::string_view(line.Text).substr(0, kMaxCountedLength));
    }
    HandleCommandMail(session, batch, mail);
    if (!batch.Open()) SpillAnswerLines(session.AnswerLines, spill);
  }
  batch.End();
  // A stop that came during the last mail may have cut a listing short.
  return !StopRequested();
}

void WriteAnswerLine(AnswerFile& answer, std::string_view line) {
  if (!line.empty()) answer.Line(OneLine(line));
}

// The answer in its order: the command block's head, the line-length
// lines (each put in front of the ones before it, so users come out in
// descending order), the spilled lines, the lines held, and the end.
// False when the spilled lines could not be read back.
bool WriteAnswer(const ScanContext& context, AnswerFile& answer, const AnswerLines& lines,
                 AnswerSpill& spill) {
  const size_t head = std::min(lines.Count(), kLineLengthInsertIndex);
  for (size_t i = 0; i < head; ++i) WriteAnswerLine(answer, lines.At(i));
  std::string length_lines;  // one after another, each as the answer has it
  std::vector<size_t> ends;
  ForEachLineLengthLine(context.Table, context.DefaultLineLength, [&](const std::string& line) {
    length_lines += CutText(line, kMaxCountedLength);
    ends.push_back(length_lines.size());
  });
  for (size_t i = ends.size(); i-- > 0;) {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    WriteAnswerLine(answer, std::string_view(length_lines).substr(begin, ends[i] - begin));
  }
  if (!spill.CopyTo(answer)) return false;
  for (size_t i = head; i < lines.Count(); ++i) WriteAnswerLine(answer, lines.At(i));
  WriteAnswerLine(answer, "#");
  return true;
}

void Say(const std::string& text) { ConsoleLine("Scannen: " + text); }

void WriteEmptyAnswerFile(const ScanContext& context) {
  AnswerFile answer(context.Answer);
  if (!answer.Create()) {
    Say("Leeres " + context.Answer.Named + " konnte nicht erzeugt werden!");
    return;
  }
  answer.Line("#CMD");
  answer.Line(":PN");
  WriteLineLengthLines(context.Table, context.DefaultLineLength, answer);
  answer.Line("#");
  if (!answer.Commit()) Say("Leeres " + context.Answer.Named + " konnte nicht geschrieben werden!");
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
  AnswerFile answer(context.Answer);
  if (!answer.Create()) {
    Say(context.Answer.Named + " konnte nicht erzeugt werden!");
  } else {
    session.AnswerLines.Add("#CMD");
    session.AnswerLines.Add(":PN");
    const std::filesystem::path beside = std::filesystem::path(context.Answer.Target).parent_path();
    AnswerSpill spill(beside.empty() ? "." : beside.string());
    if (!ScanMails(scanned, session, spill)) {
      // Stopped: no answer is written (the one there was is gone).
      scanned.Close();
      return;
    }
    const bool whole = WriteAnswer(context, answer, session.AnswerLines, spill);
    session.AnswerLines.Clear();
    if (!whole || !answer.Commit()) {
      Say(context.Answer.Named + " konnte nicht geschrieben werden!");
    }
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
