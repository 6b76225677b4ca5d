// GatherWriter creates (or empties) a file and writes pieces of memory to
// it with few system calls: it keeps references to the pieces and hands
// many of them to the system at once, joining pieces that lie side by side
// in memory. The caller keeps the bytes of every piece unchanged until the
// next Flush or Close. Close reports whether every byte reached the file.
// Hand lets a helper thread write the pieces while the caller goes on
// reading: one batch at a time, in order, so the file gets the same bytes.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace wortsieb {

class GatherWriter {
 public:
  GatherWriter() = default;
  GatherWriter(const GatherWriter&) = delete;
  GatherWriter& operator=(const GatherWriter&) = delete;
  // Closes the file if still open (the result is then lost).
  ~GatherWriter();

  // Creates the file, or empties an existing one; false when it cannot.
  bool Create(const std::string& name);

  void Write(std::string_view bytes);
  // Hands every piece held to the file; afterwards the caller may change
  // or free their bytes.
  void Flush();
  // Hands the pieces held to the helper thread, which writes them while the
  // caller goes on; returns once the pieces of the Hand before are written.
  // The caller keeps the bytes of handed pieces unchanged until the next
  // Hand, Flush or Close returns. Without a helper it writes them at once.
  void Hand();

  // Flushes and closes; false when any write failed or the file was not open.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const { return failed_; }
  // Bytes that reached the file so far.
  uint64_t Written() const { return written_; }

 private:
  static constexpr int kMaxPieces = 512;

  // Writes pieces[0, count) in order; false (failed_) once a write failed.
  void WritePieces(iovec* pieces, int count);
  // Until the helper has written what it was handed.
  void WaitBehind();
  void StopHelper();
  void RunHelper();

  int fd_ = -1;
  iovec pieces_[kMaxPieces];
  int count_ = 0;
  std::atomic<uint64_t> written_ = 0;
  std::atomic<bool> failed_ = false;

  // The batch the helper writes; it is the helper's while busy_.
  iovec behind_[kMaxPieces];
  int behind_count_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool busy_ = false;      // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread helper_;
};

}  // namespace wortsieb
