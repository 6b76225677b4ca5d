#include "exchange/piece_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "exchange/block_line.h"
#include "exchange/line_end.h"
#include "util/line_list.h"
#include "util/posix_io.h"
#include "util/word_bytes.h"

namespace wortsieb {
namespace {

constexpr size_t kMinBufferSize = 16;

// How many bytes are LF or CR: at least the number of line ends.
size_t CountLineEndBytes(std::string_view bytes) {
  return CountEither(bytes.data(), bytes.size(), '\n', '\r');
}

// The lines of a message. When the message is not complete (the bytes
// stop before it does), its last line counts only once its end is known.
size_t CountLines(std::string_view message, bool complete) {
  size_t count = 0;
  for (size_t pos = 0; pos < message.size();) {
    const std::string_view rest = message.substr(pos);
    const LineSplit split = SplitLine(rest);
    if (!complete && (split.End == LineEnd::kNone || LineEndMayGoOn(rest, split))) break;
    ++count;
    pos += split.Length();
  }
  return count;
}

}  // namespace

ExchangePieceReader::ExchangePieceReader(size_t buffer_size, size_t most_held)
    : buffer_size_(buffer_size < kMinBufferSize ? kMinBufferSize : buffer_size),
      most_held_(most_held < buffer_size_ ? buffer_size_ : most_held) {}

ExchangePieceReader::~ExchangePieceReader() { Close(); }

void ExchangePieceReader::Room::Make(size_t size) {
  if (size == size_) return;
  bytes_ = std::make_unique_for_overwrite<char[]>(size);
  size_ = size;
}

void ExchangePieceReader::Room::Grow(size_t size, size_t keep) {
  if (size <= size_) return;
  auto bytes = std::make_unique_for_overwrite<char[]>(size);
  if (keep > 0) std::memcpy(bytes.get(), bytes_.get(), std::min(keep, size_));
  bytes_ = std::move(bytes);
  size_ = size;
}

bool ExchangePieceReader::Open(const std::string& name) {
  Close();
  const int fd = OpenRetrying(name, O_RDONLY);
  if (fd < 0) return false;
  try {
    buffers_[0].Make(buffer_size_);
    buffers_[1].Make(buffer_size_);
  } catch (const std::bad_alloc&) {
    CloseFile(fd);
    return false;
  }
  fd_ = fd;
  pos_ = len_ = searched_ = 0;
  current_ = 0;
  buffer_offset_ = 0;
  long_ = Long();
  eof_ = false;
  read_failed_ = false;
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

void ExchangePieceReader::Close() {
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
  pos_ = len_ = searched_ = 0;
  long_ = Long();
  eof_ = true;
}

void ExchangePieceReader::Refill() {
  if (pos_ > 0) {
    // The bytes not handed out yet go to the front of the other buffer;
    // this one keeps the pieces handed out since the Refill before.
    Room& to = buffers_[1 - current_];
    if (to.size() < Buffer().size()) {
      try {
        to.Grow(Buffer().size(), 0);
      } catch (const std::bad_alloc&) {
        StopLineOverflow();
      }
    }
    std::memcpy(to.data(), Buffer().data() + pos_, len_ - pos_);
    current_ = 1 - current_;
    len_ -= pos_;
    buffer_offset_ += pos_;
    pos_ = 0;
  }
  if (fd_ < 0 || eof_) return;
  Room& buffer = Buffer();
  if (len_ == buffer.size() && !long_.Active) {
    // One piece fills the whole buffer: a long message, or a long line.
    // No piece of this buffer has been handed out, so it may move.
    const std::string_view held(buffer.data(), len_);
    if (OpensMessage(held)) {
      StopIfTooManyLines(held, false);
    }
    if (buffer.size() >= most_held_) {
      long_ = Long();
      long_.Active = true;
      long_.Message = OpensMessage(held);
      long_.Personal = IsPersonalMessage(held);
      long_.Start = buffer_offset_;
      return;
    }
    try {
      buffer.Grow(std::min(buffer.size() * 2, most_held_), len_);
    } catch (const std::bad_alloc&) {
      StopLineOverflow();
    }
  }
  while (len_ < buffer.size()) {
    const ssize_t n = ReadRetrying(fd_, buffer.data() + len_, buffer.size() - len_);
    if (n <= 0) {
      if (n < 0) read_failed_ = true;
      eof_ = true;  // a read error ends the file where it stands
      return;
    }
    len_ += static_cast<size_t>(n);
  }
}

// A message ends before the first block line: a "#" right after an LF or
// a CR begins a line (a CR before "#" cannot be part of a CR LF).
size_t ExchangePieceReader::MessageEnd() {
  const char* start = Buffer().data() + pos_;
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
  if (CountLines(message, complete) > kMaxLineListEntries) StopLineOverflow();
}

PieceResult ExchangePieceReader::Next(ExchangePiece& piece) {
  if (long_.Active) {
    piece = ExchangePiece();
    piece.Message = long_.Message;
    piece.Personal = long_.Personal;
    return PieceResult::kLong;
  }
  if (pos_ == len_) return eof_ ? PieceResult::kEnd : PieceResult::kRefill;
  const std::string_view held(Buffer().data() + pos_, len_ - pos_);
  // One byte cannot tell a message from another block line.
  if (IsBlockLine(held) && held.size() < 2 && !eof_) return PieceResult::kRefill;

  const bool opens_message = OpensMessage(held);
  size_t length;
  if (opens_message) {
    length = MessageEnd();
    if (length == std::string_view::npos) {
      if (!eof_) return PieceResult::kRefill;
      length = held.size();
    }
  } else {
    const LineSplit split = SplitLine(held);
    if ((split.End == LineEnd::kNone || LineEndMayGoOn(held, split)) && !eof_) {
      return PieceResult::kRefill;
    }
    length = split.Length();
  }

  piece.Bytes = held.substr(0, length);
  piece.Message = opens_message;
  piece.Personal = IsPersonalMessage(held);
  piece.Unended = !IsLineEndByte(held[length - 1]);
  if (opens_message) StopIfTooManyLines(piece.Bytes, true);
  pos_ += length;
  searched_ = 0;
  return PieceResult::kPiece;
}

bool ExchangePieceReader::NextChunk(std::string_view& chunk) {
  if (!long_.Active) return false;
  if (!long_.Ended && pos_ == len_) Refill();
  if (long_.Ended || pos_ == len_) {  // handed out whole, or the file ended
    long_.Active = false;
    searched_ = 0;
    return false;
  }
  const std::string_view held(Buffer().data() + pos_, len_ - pos_);
  size_t length = held.size();
  if (long_.Message) {
    // The message ends before a "#" that begins a line; its own first
    // byte is the "#" of its block line.
    for (size_t from = 0; from < held.size();) {
      const size_t at = held.find('#', from);
      if (at == std::string_view::npos) break;
      const bool line_start =
          at > 0 ? IsLineEndByte(held[at - 1]) : long_.Handed > 0 && IsLineEndByte(long_.Last);
      if (line_start) {
        length = at;
        long_.Ended = true;
        break;
      }
      from = at + 1;
    }
  } else if (long_.AfterCr) {
    length = held[0] == '\n' ? 1 : 0;  // the LF of its CR LF, or nothing
    long_.Ended = true;
  } else {
    const LineSplit split = SplitLine(held);
    if (split.End != LineEnd::kNone) {
      length = split.Length();
      if (LineEndMayGoOn(held, split)) {
        long_.AfterCr = true;
      } else {
        long_.Ended = true;
      }
    }
  }
  if (length == 0) {
    long_.Active = false;
    searched_ = 0;
    return false;
  }
  chunk = held.substr(0, length);
  pos_ += length;
  long_.Handed += length;
  long_.Last = chunk.back();
  return true;
}

bool ExchangePieceReader::RewindLong() {
  if (fd_ < 0) return false;
  const Long again = [this] {
    Long l;
    l.Active = true;
    l.Message = long_.Message;
    l.Personal = long_.Personal;
    l.Start = long_.Start;
    return l;
  }();
  if (::lseek(fd_, static_cast<off_t>(again.Start), SEEK_SET) < 0) {
    read_failed_ = true;
    eof_ = true;
    long_ = Long();
    return false;
  }
  pos_ = len_ = searched_ = 0;
  buffer_offset_ = again.Start;
  eof_ = false;
  long_ = again;
  Refill();
  return true;
}

}  // namespace wortsieb
