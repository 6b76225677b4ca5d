#include "mail/scan_file.h"

#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/block_line.h"
#include "exchange/exchange_file.h"
#include "exchange/line_end.h"
#include "mail/answer_file.h"
#include "mail/answer_mail.h"
#include "mail/line_length_lines.h"
#include "mail/lock_cycle.h"
#include "mail/mail_commands.h"
#include "mail/mail_lines.h"
#include "mail/mail_session.h"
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

// Consecutive command mails whose commands only add and delete rules run
// under one outer lock of the table, a batch, and their console lines are
// held until the batch's changes are in the table. A batch ends after the
// mail that brings its held console lines (packed beyond their first
// 8 MB) to kBatchConsoleBytes, or its held mails (kept for a run again) to
// kBatchMailBytes, so that what a batch holds is bounded whatever the
// upload: some 55 MB, and one mail (at most a line list of counted lines)
// beyond that. It ends after a mail as well when another copy waits for
// the table (which then waits for one mail at most), when a stop signal
// is pending (the run then stops after that mail's lines, not after the
// batch's), or when the changes were taken back; and before a mail with
// other commands or from another box. Fewer, longer batches write each
// changed index page back, and journal it, fewer times: an upload of half
// a million rules is one batch.
constexpr size_t kBatchConsoleBytes = size_t{20} << 20;
constexpr size_t kBatchMailBytes = size_t{32} << 20;
// Room for the held console lines of a batch, the last mail's beyond the
// bound included, taken when the first batch begins and kept for the next:
// the lines are not copied as they grow, and never need twice their room
// for a moment.
constexpr size_t kBatchConsoleRoom = kBatchConsoleBytes + kBatchConsoleBytes / 8;
// The same for the lines of the held mails.
constexpr size_t kBatchMailRoom = kBatchMailBytes + kBatchMailBytes / 8;

// The adds, then the deletes, of one mail.
void TablePasses(MailSession& session, const MailLines& mail) {
  for (const std::string_view line : mail) DoAddCommands(session, line);
  for (const std::string_view line : mail) DoDeleteCommands(session, line);
}

// The adds and deletes of a mail change the table under one lock, and
// their console lines go out once the changes are in the table: a copy
// killed before that has acknowledged none of them, and the journal takes
// them all back.
void TablePassesUnderOneLock(MailSession& session, const MailLines& mail) {
  const size_t answered = session.AnswerLines.Count();
  const bool answer_wanted = session.AnswerWanted;
  uint16_t lock_error = 0;
  session.Table.Lock(lock_error);
  ConsoleHold();
  session.UnderOneLock = lock_error == 0;
  TablePasses(session, mail);
  session.UnderOneLock = false;
  const uint16_t unlock_error = lock_error == 0 ? EndLockCycle(session.Table) : 0;
  const bool undone = lock_error == 0 && (unlock_error != 0 || session.Table.ChangesUndone());
  ConsoleRelease(!undone);
  if (undone) {
    // A failure in the middle took back every change of the mail, also
    // those already told: the commands run again one at a time, each under
    // a lock of its own, and tell what became of them.
    session.AnswerLines.Truncate(answered);
    session.AnswerWanted = answer_wanted;
    TablePasses(session, mail);
  }
}

class MailBatch {
 public:
  explicit MailBatch(MailSession& session) : session_(session) {}
  MailBatch(const MailBatch&) = delete;
  MailBatch& operator=(const MailBatch&) = delete;
  ~MailBatch() { End(); }

  bool Open() const { return open_; }

  // Takes the table's outer lock and holds the console; false, and no
  // batch, when the lock was not obtained.
  bool Begin() {
    uint16_t error = 0;
    session_.Table.Lock(error);
    if (error != 0) return false;
    ConsoleHold();
    if (!reserved_) {
      ConsoleReserve(kBatchConsoleRoom);
      text_.reserve(kBatchMailRoom);
      reserved_ = true;
    }
    open_ = true;
    session_.UnderOneLock = true;
    begin_ = session_.AnswerLines.Count();
    answer_wanted_ = session_.AnswerWanted;
    return true;
  }

  // The mail's adds and deletes, within the batch; its replies are the
  // answer lines from here to the end of its passes. The mail's lines are
  // kept behind those of the batch's mails before it.
  void RunMail(const MailLines& mail) {
    BatchedMail batched{session_.UserName, session_.AnswerLines.Count(), 0, ends_.size(),
                        mail.Count()};
    TablePasses(session_, mail);
    batched.RepliesEnd = session_.AnswerLines.Count();
    const size_t base = text_.size();
    text_.append(mail.Text());
    for (size_t i = 0; i < mail.Count(); ++i) {
      ends_.push_back(static_cast<uint32_t>(base + mail.End(i)));
    }
    bytes_ += sizeof(BatchedMail) + batched.UserName.capacity();
    mails_.push_back(std::move(batched));
  }

  // Ends the batch after the mail in hand where it must end.
  void EndIfDue() {
    if (!open_) return;
    if (ConsoleHeldBytes() >= kBatchConsoleBytes || HeldMailBytes() >= kBatchMailBytes ||
        session_.Table.ChangesUndone() || PendingStopSignal() != 0) {
      End();
    } else if (session_.Table.OthersWaiting()) {
      End();
      session_.Table.LetOthersIn();
    }
  }

  // The outer unlock, then the held lines out; or, when the batch's
  // changes did not stay, its mails once more, each under a lock of its own.
  // The room of the held mails stays for the next batch.
  void End() {
    if (!open_) return;
    open_ = false;
    session_.UnderOneLock = false;
    const uint16_t unlock_error = EndLockCycle(session_.Table);
    const bool undone = unlock_error != 0 || session_.Table.ChangesUndone();
    ConsoleRelease(!undone);
    if (undone) RunAgain();
    mails_.clear();
    text_.clear();
    ends_.clear();
    bytes_ = 0;
  }

 private:
  struct BatchedMail {
    std::string UserName;
    size_t RepliesBegin = 0;
    size_t RepliesEnd = 0;
    size_t FirstLine = 0;  // in ends_
    size_t Lines = 0;
  };

  size_t HeldMailBytes() const { return bytes_ + text_.size() + ends_.size() * sizeof(uint32_t); }

  // Every answer line of the batch stays but the replies of the passes,
  // which the passes give anew; the session's answer state is as at the
  // batch's start before them.
  void RunAgain() {
    const AnswerLines& answers = session_.AnswerLines;
    std::vector<std::string> written;
    written.reserve(answers.Count() - begin_);
    for (size_t i = begin_; i < answers.Count(); ++i) written.push_back(answers.At(i));
    session_.AnswerLines.Truncate(begin_);
    session_.AnswerWanted = answer_wanted_;
    size_t at = begin_;
    const std::string user_name = session_.UserName;
    MailLines lines;
    for (const BatchedMail& mail : mails_) {
      for (; at < mail.RepliesBegin; ++at) session_.AnswerLines.Add(written[at - begin_]);
      session_.UserName = mail.UserName;
      lines.Clear();
      for (size_t i = mail.FirstLine; i < mail.FirstLine + mail.Lines; ++i) {
        const size_t first = i == 0 ? 0 : ends_[i - 1];
        lines.Add(std::string_view(text_).substr(first, ends_[i] - first));
      }
      TablePassesUnderOneLock(session_, lines);
      at = mail.RepliesEnd;
    }
    for (; at < begin_ + written.size(); ++at) session_.AnswerLines.Add(written[at - begin_]);
    session_.UserName = user_name;
  }

  MailSession& session_;
  bool open_ = false;
  bool reserved_ = false;
  size_t begin_ = 0;  // the batch's first answer line
  bool answer_wanted_ = false;
  std::vector<BatchedMail> mails_;
  std::string text_;            // the lines of the mails held, one after another
  std::vector<uint32_t> ends_;  // where each of them ends in text_
  size_t bytes_ = 0;            // and what the mails take besides
};

void HandleCommandMail(MailSession& session, MailBatch& batch, const MailLines& mail) {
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
  TablePassesUnderOneLock(session, mail);
  if (others) {
    for (const std::string_view line : mail) DoOtherCommands(session, line);
  }
  session.AnswerLines.Add(":# " + std::string(BannerText()));
}

// Reads every command mail of the file and handles it; other lines are
// skipped. The line that ends a mail is examined again as the next line.
void ScanMails(ExchangeFile& scanned, MailSession& session) {
  MailBatch batch(session);
  MailLines mail;  // its room is taken again by each mail
  ExchangeLine line;
  bool have = scanned.ReadLine(line);
  while (have) {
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
  }
  batch.End();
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
    ScanMails(scanned, session);
    WriteLineLengthLines(context.Table, context.DefaultLineLength, session.AnswerLines);
    session.AnswerLines.Add("#");
    WriteAnswerLines(answer, session.AnswerLines);
    session.AnswerLines.Clear();
    if (!answer.Commit()) Say(context.Answer.Named + " konnte nicht geschrieben werden!");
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
