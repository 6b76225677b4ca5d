#include "exchange/exchange_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

#include "util/line_list.h"
#include "util/posix_io.h"

namespace wortsieb {

ExchangeFile::~ExchangeFile() { Close(); }

bool ExchangeFile::Open(const std::string& name) {
  Close();
  const int fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return false;
  fd_ = fd;
  buffer_.resize(kExchangeBufferSize);
  pos_ = len_ = 0;
  eof_ = false;
  read_failed_ = false;
  return true;
}

void ExchangeFile::Close() {
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
  pos_ = len_ = 0;
  eof_ = true;
}

// Refills the buffer when it is used up; false when no byte is left.
bool ExchangeFile::Fill() {
  if (pos_ < len_) return true;
  if (fd_ < 0 || eof_) return false;
  pos_ = len_ = 0;
  const ssize_t n = ReadRetrying(fd_, buffer_.data(), buffer_.size());
  if (n <= 0) {
    if (n < 0) read_failed_ = true;
    eof_ = true;  // a read error ends the file where it stands
    return false;
  }
  len_ = static_cast<size_t>(n);
  return true;
}

bool ExchangeFile::AtEnd() { return !Fill(); }

bool ExchangeFile::ReadLine(ExchangeLine& line) {
  if (!Fill()) return false;
  // Built in the caller's line, so that a caller who reuses it reuses its room.
  std::string& text = line.Text;
  text.clear();
  for (;;) {
    const std::string_view bytes(buffer_.data() + pos_, len_ - pos_);
    const LineSplit split = SplitLine(bytes);
    try {
      if (text.size() < keep_at_most_) {
        text.append(bytes.data(), std::min(split.TextLength, keep_at_most_ - text.size()));
      }
    } catch (const std::bad_alloc&) {
      StopLineOverflow();  // a line that no longer fits into memory
    }
    pos_ += split.Length();
    if (LineEndMayGoOn(bytes, split)) {
      if (Fill() && buffer_[pos_] == '\n') {
        ++pos_;
        line.End = LineEnd::kCrLf;
      } else {
        line.End = LineEnd::kCr;
      }
      break;
    }
    if (split.End != LineEnd::kNone) {
      line.End = split.End;
      break;
    }
    if (!Fill()) {
      line.End = LineEnd::kNone;
      break;
    }
  }
  return true;
}

ExchangeWriter::~ExchangeWriter() {
  if (out_.IsOpen()) Close();
}

bool ExchangeWriter::Create(const std::string& name) {
  if (out_.IsOpen()) Close();
  buffer_.clear();
  buffer_.reserve(kExchangeBufferSize);
  return out_.Create(name);
}

// Hands the buffer to the file; the writer is done with it on return.
void ExchangeWriter::Flush() {
  out_.Write(buffer_);
  out_.Flush();
  buffer_.clear();
}

void ExchangeWriter::Append(std::string_view bytes) {
  if (!out_.IsOpen()) return;  // Close reports the file as not written
  while (!bytes.empty()) {
    const size_t room = kExchangeBufferSize - buffer_.size();
    const size_t take = bytes.size() < room ? bytes.size() : room;
    buffer_.append(bytes.data(), take);
    bytes.remove_prefix(take);
    if (buffer_.size() == kExchangeBufferSize) Flush();
  }
}

void ExchangeWriter::WriteLine(std::string_view text) {
  Append(text);
  Append(LineEndBytes(LineEnd::kCrLf));
}

bool ExchangeWriter::Close() {
  if (!out_.IsOpen()) return false;
  Flush();
  return out_.Close();
}

}  // namespace wortsieb
