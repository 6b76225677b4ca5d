/*
 * Gathers answer lines in memory, moves them to an unnamed temporary file a piece at a time, and
 * finally copies file bytes, then held bytes, into the answer, which keeps the order of the lines.
 */
#include "mail/answer_spill.h"

#include <fcntl.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "mail/answer_file.h"
#include "util/file_system.h"
#include "util/posix_io.h"

namespace wortsieb {
namespace {

// Bytes held before they go to the file, and read back at a time.
constexpr size_t kSpillPiece = size_t{64} << 10;

}  // namespace

AnswerSpill::~AnswerSpill() {
  if (fd_ >= 0) CloseFile(fd_);
}

void AnswerSpill::Line(std::string_view text) {
  held_.append(text);
  held_.append("\r\n");
  if (held_.size() >= kSpillPiece) Flush();
}

void AnswerSpill::Flush() {
  if (file_refused_ || held_.empty()) return;
  if (fd_ < 0) {
    fd_ = OpenRetrying(directory_, O_TMPFILE | O_RDWR, 0600);
    if (fd_ < 0) {
      file_refused_ = true;
      return;
    }
  }
  size_t done = 0;
  while (done < held_.size()) {
    const ssize_t n = Files().Write(fd_, held_.data() + done, held_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Only what the file took is counted and dropped: if 40000 of 65536 bytes go out before a
  // failure, 25536 stay held and later lines queue behind them.
  in_file_ += static_cast<int64_t>(done);
  held_.erase(0, done);
  if (!held_.empty()) file_refused_ = true;
}

bool AnswerSpill::CopyTo(AnswerFile& answer) {
  std::vector<char> piece(kSpillPiece);
  // Without a file in_file_ is 0, so fd_ is not read while it is -1.
  for (int64_t at = 0; at < in_file_;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(in_file_ - at, kSpillPiece));
    const ssize_t n = Files().ReadAt(fd_, piece.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    // An early end of file also fails; pieces already handed on stay in the answer.
    if (n <= 0) return false;
    answer.Bytes(std::string_view(piece.data(), static_cast<size_t>(n)));
    at += n;
  }
  answer.Bytes(held_);
  return true;
}

}  // namespace wortsieb
