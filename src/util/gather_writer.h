// GatherWriter creates (or empties) a file and writes pieces of memory to
// it with few system calls: it keeps references to the pieces and hands
// many of them to the system at once, joining pieces that lie side by side
// in memory. The caller keeps the bytes of every piece unchanged until the
// next Flush or Close. Close reports whether every byte reached the file.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

  // Flushes and closes; false when any write failed or the file was not open.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  bool Failed() const { return failed_; }
  // Bytes that reached the file so far.
  uint64_t Written() const { return written_; }

 private:
  static constexpr int kMaxPieces = 512;

  int fd_ = -1;
  iovec pieces_[kMaxPieces];
  int count_ = 0;
  uint64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace wortsieb
