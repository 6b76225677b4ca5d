#include "mail/scan_batch.h"

#include <string_view>
#include <utility>

#include "mail/lock_cycle.h"
#include "mail/mail_commands.h"
#include "mail/mail_lines.h"
#include "mail/mail_session.h"
#include "store/keyed_table.h"

namespace wortsieb {
namespace {

// Room for the pending lines of a batch, the last mail's beyond the bound
// included, taken when the first batch begins and kept for the next: the
// lines are not copied as they grow, and never need twice their room for
// a moment.
constexpr size_t kBatchConsoleRoom = kBatchConsoleBytes + kBatchConsoleBytes / 8;
// The same for the lines of the kept mails.
constexpr size_t kBatchMailRoom = kBatchMailBytes + kBatchMailBytes / 8;

// The adds, then the deletes, of one mail.
void TablePasses(MailSession& session, const MailLines& mail) {
  for (const std::string_view line : mail) DoAddCommands(session, line);
  for (const std::string_view line : mail) DoDeleteCommands(session, line);
}

}  // namespace

// A copy killed before the lock is given back has told none of the mail's
// changes, and the journal takes them all back.
void ScanBatch::RunAlone(const MailLines& mail) {
  const size_t answered = session_.AnswerLines.Count();
  const bool answer_wanted = session_.AnswerWanted;
  const uint16_t lock_error = session_.Table.Lock();
  session_.UnderOneLock = lock_error == 0;
  session_.Pending = &pending_;
  TablePasses(session_, mail);
  session_.Pending = nullptr;
  session_.UnderOneLock = false;
  const uint16_t unlock_error = lock_error == 0 ? EndLockCycle(session_.Table) : 0;
  const bool undone = lock_error == 0 && (unlock_error != 0 || session_.Table.ChangesUndone());
  if (!undone) {
    pending_.HandOver();
    return;
  }
  // A failure in the middle took back every change of the mail, also
  // those already told: the commands run again one at a time, each under
  // a lock of its own, and tell what became of them.
  pending_.Drop();
  session_.AnswerLines.Truncate(answered);
  session_.AnswerWanted = answer_wanted;
  TablePasses(session_, mail);
}

bool ScanBatch::Begin() {
  if (session_.Table.Lock() != 0) return false;
  if (!reserved_) {
    pending_.Reserve(kBatchConsoleRoom);
    text_.reserve(kBatchMailRoom);
    reserved_ = true;
  }
  open_ = true;
  locked_at_ = std::chrono::steady_clock::now();
  session_.UnderOneLock = true;
  session_.Pending = &pending_;
  begin_ = session_.AnswerLines.Count();
  answer_wanted_ = session_.AnswerWanted;
  return true;
}

void ScanBatch::RunMail(const MailLines& mail) {
  KeptMail kept{session_.UserName, session_.AnswerLines.Count(), 0, ends_.size(), mail.Count()};
  TablePasses(session_, mail);
  kept.RepliesEnd = session_.AnswerLines.Count();
  const size_t base = text_.size();
  text_.append(mail.Text());
  for (size_t i = 0; i < mail.Count(); ++i) {
    ends_.push_back(static_cast<uint32_t>(base + mail.End(i)));
  }
  bytes_ += sizeof(KeptMail) + kept.UserName.capacity();
  mails_.push_back(std::move(kept));
}

void ScanBatch::EndIfDue() {
  if (!open_) return;
  if (pending_.Bytes() >= kBatchConsoleBytes || KeptMailBytes() >= kBatchMailBytes ||
      session_.Table.ChangesUndone()) {
    End();
  } else if (const auto held = std::chrono::steady_clock::now() - locked_at_;
             held >= kBatchReaderHoldTime &&
             (held >= kBatchHoldTime ? session_.Table.OthersWaiting()
                                     : session_.Table.ReadersWaiting())) {
    End();
    session_.Table.LetOthersIn();
  }
}

// The room of the kept mails stays for the next batch.
void ScanBatch::End() {
  if (!open_) return;
  open_ = false;
  session_.UnderOneLock = false;
  session_.Pending = nullptr;
  const uint16_t unlock_error = EndLockCycle(session_.Table);
  const bool undone = unlock_error != 0 || session_.Table.ChangesUndone();
  if (undone) {
    pending_.Drop();
    RunAgain();
  } else {
    pending_.HandOver();
  }
  mails_.clear();
  text_.clear();
  ends_.clear();
  bytes_ = 0;
}

// Every answer line of the batch stays but the replies of the passes,
// which the passes give anew; the session's answer state is as at the
// batch's start before them.
void ScanBatch::RunAgain() {
  const AnswerLines& answers = session_.AnswerLines;
  std::vector<std::string> written;
  written.reserve(answers.Count() - begin_);
  for (size_t i = begin_; i < answers.Count(); ++i) written.push_back(answers.At(i));
  session_.AnswerLines.Truncate(begin_);
  session_.AnswerWanted = answer_wanted_;
  size_t at = begin_;
  const std::string user_name = session_.UserName;
  MailLines lines;
  for (const KeptMail& mail : mails_) {
    for (; at < mail.RepliesBegin; ++at) session_.AnswerLines.Add(written[at - begin_]);
    session_.UserName = mail.UserName;
    lines.Clear();
    for (size_t i = mail.FirstLine; i < mail.FirstLine + mail.Lines; ++i) {
      const size_t first = i == 0 ? 0 : ends_[i - 1];
      lines.Add(std::string_view(text_).substr(first, ends_[i] - first));
    }
    RunAlone(lines);
    at = mail.RepliesEnd;
  }
  for (; at < begin_ + written.size(); ++at) session_.AnswerLines.Add(written[at - begin_]);
  session_.UserName = user_name;
}

}  // namespace wortsieb
