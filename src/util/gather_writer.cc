/*
 * Collects references to the caller's bytes in a fixed array and passes them to writev when the
 * array is full, on Flush or on Close. The first failure sticks: later flushes write nothing and
 * drop their pieces until Create starts anew.
 */
#include "util/gather_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/posix_io.h"

namespace wortsieb {

GatherWriter::~GatherWriter() {
  if (fd_ >= 0) Close();
}

bool GatherWriter::Create(const std::string& name) {
  if (fd_ >= 0) Close();
  const int fd = OpenRetrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  failed_ = fd < 0;
  count_ = 0;
  written_ = 0;
  if (fd < 0) return false;
  fd_ = fd;
  return true;
}

void GatherWriter::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (fd_ < 0) {
    failed_ = true;
    return;
  }
  if (count_ > 0) {
    iovec& last = pieces_[count_ - 1];
    if (static_cast<const char*>(last.iov_base) + last.iov_len == bytes.data()) {
      last.iov_len += bytes.size();
      return;
    }
  }
  // Flush sets count_ back to 0 even after a failure, so the index below stays in range.
  if (count_ == kMaxPieces) Flush();
  // writev only reads the pieces; its interface is not const.
  pieces_[count_++] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
}

void GatherWriter::Flush() {
  int first = 0;
  while (first < count_ && !failed_) {
    const ssize_t n = ::writev(fd_, pieces_ + first, count_ - first);
    if (n < 0 && errno == EINTR) continue;
    // Empty pieces are never stored, so a result of 0 means no progress and would otherwise loop
    // forever.
    if (n <= 0) {
      failed_ = true;
      break;
    }
    written_ += static_cast<uint64_t>(n);
    // Steps over what was written; a piece written in part keeps its rest.
    size_t done = static_cast<size_t>(n);
    // With pieces of 10 and 20 bytes and n = 15, the first is passed and the second keeps its last
    // 15 bytes.
    while (first < count_ && done >= pieces_[first].iov_len) {
      done -= pieces_[first].iov_len;
      ++first;
    }
    if (first < count_) {
      pieces_[first].iov_base = static_cast<char*>(pieces_[first].iov_base) + done;
      pieces_[first].iov_len -= done;
    }
  }
  count_ = 0;
}

bool GatherWriter::Close() {
  if (fd_ < 0) return false;
  Flush();
  if (::close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

}  // namespace wortsieb
