// AnswerSpill: lines of a scan's answer that are final, in the bytes they
// take in the answer file, kept out of memory until the answer is written:
// in a file without a name beside the answer, which the system removes
// when it is closed or the process ends, so that nothing of it is ever
// left behind. Where no such file can be had, or a write to it fails, the
// bytes stay in memory from there on; none is lost either way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace wortsieb {

class AnswerFile;

class AnswerSpill {
 public:
  // The file is made in `directory` when the first bytes go out.
  explicit AnswerSpill(std::string directory) : directory_(std::move(directory)) {}
  ~AnswerSpill();
  AnswerSpill(const AnswerSpill&) = delete;
  AnswerSpill& operator=(const AnswerSpill&) = delete;

  // Appends the line and CR LF.
  void Line(std::string_view text);

  // Hands every byte kept, in order, to the answer; false when the bytes
  // in the file could not be read back.
  bool CopyTo(AnswerFile& answer);

 private:
  void Flush();

  std::string directory_;
  int fd_ = -1;
  bool file_refused_ = false;  // no file, or a write failed: bytes stay here
  int64_t in_file_ = 0;        // bytes the file holds
  std::string held_;
};

}  // namespace wortsieb
