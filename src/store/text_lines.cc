/*
 * Turns a file's bytes into lines in three steps: Fill loads a block, NextByte hands out its bytes
 * and refills it when used up, and ReadLine collects them up to LF. An error or the end is
 * remembered, and nothing is read after it. Callers alternate MoreLines and ReadLine, then Close.
 */
#include "store/text_lines.h"

#include <fcntl.h>

#include "util/posix_io.h"
#include "util/text.h"

namespace wortsieb {

TextLines::TextLines(const std::string& file_name) { fd_ = OpenRetrying(file_name, O_RDONLY); }

TextLines::~TextLines() {
  if (fd_ >= 0) CloseFile(fd_);
}

bool TextLines::Fill() {
  if (failed_ || at_end_) return false;
  const ssize_t got = ReadRetrying(fd_, block_, kBlock);
  if (got < 0) failed_ = true;
  if (got == 0) at_end_ = true;
  if (got <= 0) return false;
  next_ = 0;
  filled_ = static_cast<size_t>(got);
  return true;
}

int TextLines::NextByte() {
  if (next_ == filled_ && !Fill()) return -1;
  // Unsigned, so that byte 0xFF comes back as 255 and not as the end mark -1.
  return static_cast<unsigned char>(block_[next_++]);
}

bool TextLines::MoreLines() {
  if (fd_ < 0) return false;
  if (next_ < filled_ || Fill()) return true;
  return failed_;  // an error is reported by ReadLine
}

bool TextLines::ReadLine(std::string& line) {
  line.clear();
  if (fd_ < 0) return false;
  int c;
  while ((c = NextByte()) >= 0 && c != '\n') {
    // Keeps one character beyond the limit, so that a line of exactly 255 characters still shows
    // its CR and loses it below.
    if (line.size() < kMaxCountedLength + 1) line.push_back(static_cast<char>(c));
  }
  if (failed_) return false;
  // The CR of a CR LF line end; a lone CR inside a line stays.
  if (c == '\n' && !line.empty() && line.back() == '\r' && line.size() <= kMaxCountedLength + 1) {
    line.pop_back();
  }
  if (line.size() > kMaxCountedLength) line.resize(kMaxCountedLength);
  return true;
}

bool TextLines::Close() {
  if (fd_ < 0) return false;
  bool failed = failed_;
  failed = CloseFile(fd_) != 0 || failed;
  fd_ = -1;
  return !failed;
}

}  // namespace wortsieb
