#include "exchange/piece_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "util/line_list.h"
#include "util/posix_io.h"

namespace wortsieb {
namespace {

constexpr size_t kMinBufferSize = 16;

bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// How many bytes are LF or CR: at least the number of line ends, eight
// bytes at a time.
size_t CountLineEndBytes(std::string_view bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  // 0x80 in exactly the bytes of word that are zero.
  auto zero_bytes = [](uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); };
  size_t count = 0;
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    const uint64_t ends = zero_bytes(word ^ (kOnes * '\n')) | zero_bytes(word ^ (kOnes * '\r'));
    // Each byte of ends >> 7 is 0 or 1; the product sums them in the top byte.
    count += static_cast<size_t>(((ends >> 7) * kOnes) >> 56);
  }
  for (; i < bytes.size(); ++i) count += static_cast<size_t>(IsLineEndByte(bytes[i]));
  return count;
}

// Line ends in bytes: every LF, and every CR that no LF follows. A CR that
// is the last byte counts only when last_cr_ends says so (when the bytes
// are known to stop there).
size_t CountLineEnds(std::string_view bytes, bool last_cr_ends) {
  const char* b = bytes.data();
  const size_t n = bytes.size();
  if (n == 0) return 0;
  size_t count = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    count += static_cast<size_t>(b[i] == '\n') +
             static_cast<size_t>(b[i] == '\r' && b[i + 1] != '\n');
  }
  if (b[n - 1] == '\n' || (b[n - 1] == '\r' && last_cr_ends)) ++count;
  return count;
}

}  // namespace

ExchangePieceReader::ExchangePieceReader(size_t buffer_size)
    : buffer_size_(buffer_size < kMinBufferSize ? kMinBufferSize : buffer_size) {}

ExchangePieceReader::~ExchangePieceReader() { Close(); }

bool ExchangePieceReader::Open(const std::string& name) {
  Close();
  const int fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return false;
  try {
    buffer_.resize(buffer_size_);
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  pos_ = len_ = searched_ = 0;
  eof_ = false;
  read_failed_ = false;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void ExchangePieceReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pos_ = len_ = searched_ = 0;
  eof_ = true;
}

void ExchangePieceReader::Refill() {
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (fd_ < 0 || eof_) return;
  if (len_ == buffer_.size()) {
    // One piece fills the whole buffer: a long message, or a long line.
    const std::string_view held(buffer_.data(), len_);
    if (len_ >= 2 && held[0] == '#' && (held[1] == 'P' || held[1] == 'A')) {
      StopIfTooManyLines(held, false);
    }
    try {
      buffer_.resize(buffer_.size() * 2);
    } catch (const std::bad_alloc&) {
      StopLineOverflow();
    }
  }
  while (len_ < buffer_.size()) {
    const ssize_t n = ReadRetrying(fd_, buffer_.data() + len_, buffer_.size() - len_);
    if (n <= 0) {
      if (n < 0) read_failed_ = true;
      eof_ = true;  // a read error ends the file where it stands
      return;
    }
    len_ += static_cast<size_t>(n);
  }
}

// A message ends before the first "#" that begins a line: a "#" right
// after an LF or a CR (a CR before "#" cannot be part of a CR LF).
size_t ExchangePieceReader::MessageEnd() {
  const char* start = buffer_.data() + pos_;
  const size_t avail = len_ - pos_;
  size_t from = searched_ > 1 ? searched_ : 1;
  while (from < avail) {
    const void* hash = std::memchr(start + from, '#', avail - from);
    if (hash == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hash) - start);
    if (IsLineEndByte(start[at - 1])) return at;
    from = at + 1;
  }
  searched_ = avail;
  return std::string_view::npos;
}

void ExchangePieceReader::StopIfTooManyLines(std::string_view message, bool complete) const {
  // Every line but an unended last one has a line end byte of its own.
  if (message.size() <= kMaxLineListEntries) return;
  if (CountLineEndBytes(message) + 1 <= kMaxLineListEntries) return;
  size_t lines = CountLineEnds(message, complete);
  if (complete && !IsLineEndByte(message.back())) ++lines;
  if (lines > kMaxLineListEntries) StopLineOverflow();
}

PieceResult ExchangePieceReader::Next(ExchangePiece& piece) {
  if (pos_ == len_) return eof_ ? PieceResult::kEnd : PieceResult::kRefill;
  const char* start = buffer_.data() + pos_;
  const size_t avail = len_ - pos_;
  if (start[0] == '#' && avail < 2 && !eof_) return PieceResult::kRefill;

  const bool opens_message = start[0] == '#' && avail >= 2 && (start[1] == 'P' || start[1] == 'A');
  size_t length;
  if (opens_message) {
    length = MessageEnd();
    if (length == std::string_view::npos) {
      if (!eof_) return PieceResult::kRefill;
      length = avail;
    }
  } else {
    const void* lf = std::memchr(start, '\n', avail);
    const size_t before_lf =
        lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
    const void* cr = std::memchr(start, '\r', before_lf);
    if (cr != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(cr) - start);
      if (at + 1 == avail && !eof_) return PieceResult::kRefill;  // CR LF may be split
      length = at + 1 < avail && start[at + 1] == '\n' ? at + 2 : at + 1;
    } else if (lf != nullptr) {
      length = before_lf + 1;
    } else {
      if (!eof_) return PieceResult::kRefill;
      length = avail;
    }
  }

  piece.bytes = std::string_view(start, length);
  piece.message = opens_message;
  piece.personal = opens_message && start[1] == 'P';
  piece.unended = !IsLineEndByte(start[length - 1]);
  if (opens_message) StopIfTooManyLines(piece.bytes, true);
  pos_ += length;
  searched_ = 0;
  return PieceResult::kPiece;
}

bool NextLineOf(std::string_view bytes, size_t& pos, std::string_view& text,
                std::string_view& line) {
  if (pos >= bytes.size()) return false;
  const char* start = bytes.data() + pos;
  const size_t avail = bytes.size() - pos;
  const void* lf = std::memchr(start, '\n', avail);
  const size_t before_lf =
      lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - start) : avail;
  const void* cr = std::memchr(start, '\r', before_lf);
  size_t text_length = before_lf;
  size_t length = lf != nullptr ? before_lf + 1 : avail;
  if (cr != nullptr) {
    text_length = static_cast<size_t>(static_cast<const char*>(cr) - start);
    length = text_length + 1 < avail && start[text_length + 1] == '\n' ? text_length + 2
                                                                          : text_length + 1;
  }
  text = std::string_view(start, text_length);
  line = std::string_view(start, length);
  pos += length;
  return true;
}

}  // namespace wortsieb
