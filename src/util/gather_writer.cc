/*
 * Collects references to pieces of memory and writes them with writev, on the calling thread or
 * through one helper thread. Pieces gather in pieces_ until Flush writes them or Hand copies the
 * references to behind_ and sets busy_, which makes that array the helper's. Both first wait for
 * the batch before, so one thread at a time writes to the descriptor and the bytes keep their
 * order. A failed write sets failed_, which stops further writing until Create resets it.
 */
#include "util/gather_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "util/file_system.h"
#include "util/posix_io.h"

namespace wortsieb {

GatherWriter::~GatherWriter() {
  if (fd_ >= 0) Close();
  StopHelper();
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
  if (count_ == kMaxPieces) Flush();
  // writev only reads the pieces; its interface is not const.
  pieces_[count_++] = iovec{const_cast<char*>(bytes.data()), bytes.size()};
}

void GatherWriter::Flush() {
  WaitBehind();
  WritePieces(pieces_, count_);
  count_ = 0;
}

void GatherWriter::WritePieces(iovec* pieces, int count) {
  int first = 0;
  while (first < count && !failed_) {
    const ssize_t n = Files().WriteGathered(fd_, pieces + first, count - first);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as a failure too: Write drops empty pieces, so bytes are still due here and
    // trying again could loop forever.
    if (n <= 0) {
      failed_ = true;
      break;
    }
    written_ += static_cast<uint64_t>(n);
    // Steps over what was written; a piece written in part keeps its rest.
    size_t done = static_cast<size_t>(n);
    // With pieces of 10 and 20 bytes and n = 15, the first is passed, done falls to 5, and the
    // second goes on at offset 5 with 15 bytes left.
    while (first < count && done >= pieces[first].iov_len) {
      done -= pieces[first].iov_len;
      ++first;
    }
    if (first < count) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + done;
      pieces[first].iov_len -= done;
    }
  }
}

void GatherWriter::Hand() {
  WaitBehind();
  if (count_ == 0 || fd_ < 0) return;
  if (!helper_.joinable()) {
    try {
      helper_ = std::thread([this] { RunHelper(); });
    } catch (const std::system_error&) {
      Flush();  // no helper: written here
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the references are copied, so pieces_ can fill again while the helper writes.
    std::copy(pieces_, pieces_ + count_, behind_);
    behind_count_ = count_;
    busy_ = true;
  }
  count_ = 0;
  wake_.notify_all();
}

void GatherWriter::WaitBehind() {
  if (!helper_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return !busy_; });
}

void GatherWriter::RunHelper() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || busy_; });
    // Looked at before stopping_, so a batch already handed over is still written when a stop
    // arrives.
    if (busy_) {
      // The batch is the helper's alone until busy_ is cleared.
      lock.unlock();
      WritePieces(behind_, behind_count_);
      lock.lock();
      busy_ = false;
      wake_.notify_all();
      continue;
    }
    return;  // stopping, and nothing left to write
  }
}

void GatherWriter::StopHelper() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  helper_.join();
  // Lets a later Hand start a new helper after the writer is opened again.
  stopping_ = false;
}

bool GatherWriter::Close() {
  if (fd_ < 0) return false;
  Flush();
  StopHelper();
  if (Files().Close(fd_) != 0) failed_ = true;
  fd_ = -1;
  return !failed_;
}

}  // namespace wortsieb
