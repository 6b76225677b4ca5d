// ScanBatch: the command mails of a scan whose commands change the table,
// run so that a line that tells of a change ("Speichere: ", "Lösche: ") is
// written only once the change is in the table. The batch keeps those
// lines (PendingLines) while the table's lock is held and hands them to
// the console when the lock is given back with the changes in the files;
// when the changes were taken back instead, it drops them, and the mails
// run once more, each under a lock of its own, and tell what became of
// them.
//
// Consecutive mails that only add and delete rules run in one batch under
// one outer lock, and the batch keeps the mails as well, for a run again.
// A batch ends after the mail that brings its pending lines to
// kBatchConsoleBytes or its kept mails to kBatchMailBytes, so that what it
// keeps is bounded whatever the upload, and after a mail as well when
// another copy waits for the table and the batch has held the lock for
// kBatchHoldTime, or kBatchReaderHoldTime when a copy waits only to open
// the table or to read (the other copy then waits for that stretch and
// one mail at most), or when the changes were taken back. A mail with other commands,
// or from another box, ends it before; such a mail's adds and deletes run
// on their own (RunAlone). Fewer, longer batches write each changed index
// page back, and journal it, fewer times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/pending_lines.h"

namespace wortsieb {

class MailLines;
struct MailSession;

// Some 8 MB kept at most, and one mail (at most a line list of counted
// lines) beyond that: with the page pool and the touched part of the data
// file, a scan of any size stays within 64 MB. An upload of half a million
// rules takes a handful of batches.
inline constexpr size_t kBatchConsoleBytes = size_t{4} << 20;
inline constexpr size_t kBatchMailBytes = size_t{4} << 20;
// How long a batch keeps the lock at least before it lets a waiting copy
// in: long enough for many mails' changes to share one write-back, short
// beside the wait of any copy.
inline constexpr std::chrono::milliseconds kBatchHoldTime{10};
// The same for a copy that waits to open the table or to read, which holds
// the lock only for a moment.
inline constexpr std::chrono::milliseconds kBatchReaderHoldTime{1};

class ScanBatch {
 public:
  explicit ScanBatch(MailSession& session) : session_(session) {}
  ScanBatch(const ScanBatch&) = delete;
  ScanBatch& operator=(const ScanBatch&) = delete;
  ~ScanBatch() { End(); }

  bool Open() const { return open_; }

  // Takes the table's outer lock; false, and no batch, when the lock was
  // not obtained.
  bool Begin();

  // The mail's adds and deletes, within the batch; its replies are the
  // answer lines from here to the end of its passes.
  void RunMail(const MailLines& mail);

  // Ends the batch after the mail in hand where it must end.
  void EndIfDue();

  // The outer unlock, then the pending lines to the console; or, when the
  // batch's changes did not stay, its mails once more.
  void End();

  // The adds, then the deletes, of one mail outside a batch, under one
  // lock of their own, their lines told once the changes are in the table.
  void RunAlone(const MailLines& mail);

 private:
  struct KeptMail {
    std::string UserName;
    size_t RepliesBegin = 0;
    size_t RepliesEnd = 0;
    size_t FirstLine = 0;  // in ends_
    size_t Lines = 0;
  };

  size_t KeptMailBytes() const { return bytes_ + text_.size() + ends_.size() * sizeof(uint32_t); }
  void RunAgain();

  MailSession& session_;
  PendingLines pending_;
  bool open_ = false;
  bool reserved_ = false;
  size_t begin_ = 0;  // the batch's first answer line
  std::chrono::steady_clock::time_point locked_at_;
  bool answer_wanted_ = false;
  std::vector<KeptMail> mails_;
  std::string text_;            // the lines of the mails kept, one after another
  std::vector<uint32_t> ends_;  // where each of them ends in text_
  size_t bytes_ = 0;            // and what the mails take besides
};

}  // namespace wortsieb
