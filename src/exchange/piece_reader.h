// ExchangePieceReader reads an exchange file a large buffer at a time and
// hands it out in pieces that point into that buffer: a whole message (its
// "#P" or "#A" line and every following line up to, not including, the
// next block line, or to the end of the file), or one line that opens no
// message. Lines end as line_end.h says, and a piece holds its bytes
// exactly as the file does, line ends included: the pieces one after the
// other are the file. A piece stays valid until the second Refill after
// it: Refill moves the bytes not handed out yet to a second buffer, so that
// the pieces of one buffer can still be written while the next are read.
//
// The reader holds its two buffers, grown only for a piece longer than
// them, up to the most one may hold. A piece longer than that is not held at once:
// Next reports it as kLong, and its bytes are then handed out a buffer at a
// time by NextChunk, as often as the caller rewinds to its start, so that
// memory stays bounded whatever the length of a line or a message. A
// message of more than kMaxLineListEntries lines stops the program (214) as
// every list of lines does (for a long piece the caller counts its lines).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "exchange/line_end.h"

namespace wortsieb {

struct ExchangePiece {
  std::string_view Bytes;
  bool Message = false;   // a message; otherwise a single line
  bool Personal = false;  // for a message: "#P" (otherwise "#A")
  bool Unended = false;   // its last line is the file's last and has no line end
};

enum class PieceResult {
  kPiece,   // the next piece is set
  kRefill,  // the next piece runs past the buffer: Refill, then ask again
  kEnd,     // no byte is left
  kLong,    // the next piece is longer than the reader holds: message and
            // personal are set; its bytes come from NextChunk
};

class ExchangePieceReader {
 public:
  static constexpr size_t kDefaultBufferSize = size_t{1024} * 1024;
  static constexpr size_t kDefaultMostHeld = size_t{8} << 20;

  // most_held: the largest the buffer may grow to (at least buffer_size).
  explicit ExchangePieceReader(size_t buffer_size = kDefaultBufferSize,
                               size_t most_held = kDefaultMostHeld);
  ExchangePieceReader(const ExchangePieceReader&) = delete;
  ExchangePieceReader& operator=(const ExchangePieceReader&) = delete;
  ~ExchangePieceReader();

  // Opens for reading; false when the file cannot be opened.
  bool Open(const std::string& name);
  void Close();

  PieceResult Next(ExchangePiece& piece);
  // Makes room and reads on; the pieces handed out before the Refill
  // before this one become invalid.
  void Refill();

  // After kLong: the next bytes of the long piece, in file order; false
  // once it has been handed out whole (Next then goes on behind it). A
  // chunk stays valid until the next call.
  bool NextChunk(std::string_view& chunk);
  // Hands out the long piece again from its first byte; false (the file
  // seems to end there, ReadFailed) when the file cannot be read again.
  bool RewindLong();

  // True once a read from the file failed (the file then seems to end
  // there); a caller that rewrites the file must not take it as complete.
  bool ReadFailed() const { return read_failed_; }

 private:
  // Where the message that begins at pos_ ends, relative to pos_; npos
  // when its end lies beyond the bytes read so far.
  size_t MessageEnd();
  void StopIfTooManyLines(std::string_view message, bool complete) const;

  size_t buffer_size_;
  size_t most_held_;
  uint64_t buffer_offset_ = 0;  // where in the file Buffer()[0] stands
  // The long piece being handed out.
  struct Long {
    bool Active = false;  // Next reported it and it is not done
    bool Message = false;
    bool Personal = false;
    bool Ended = false;    // its last byte has been handed out
    bool AfterCr = false;  // a line piece whose chunk ended with its CR
    uint64_t Start = 0;    // its offset in the file
    uint64_t Handed = 0;   // bytes handed out since start
    char Last = 0;         // the last byte handed out
  } long_;
  // A buffer whose bytes are not cleared when it is made or grown: every
  // byte handed out has been read from the file first.
  class Room {
   public:
    char* data() { return bytes_.get(); }
    size_t size() const { return size_; }
    // Exactly size bytes, none kept; throws std::bad_alloc.
    void Make(size_t size);
    // At least size bytes, the first keep of them as they were; throws
    // std::bad_alloc.
    void Grow(size_t size, size_t keep);

   private:
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0;
  };
  Room& Buffer() { return buffers_[current_]; }

  int fd_ = -1;
  Room buffers_[2];
  int current_ = 0;  // the buffer the pieces come from
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t searched_ = 0;  // bytes after pos_ already searched for a message end
  bool eof_ = true;
  bool read_failed_ = false;
};

// The lines of a piece: from pos, sets text (without its line end) and line
// (with it) and moves pos past the line; false when no line is left.
inline bool NextLineOf(std::string_view bytes, size_t& pos, std::string_view& text,
                       std::string_view& line) {
  if (pos >= bytes.size()) return false;
  const char* const rest = bytes.data() + pos;
  const LineSplit split = SplitLine(std::string_view(rest, bytes.size() - pos));
  const size_t length = split.Length();
  text = std::string_view(rest, split.TextLength);
  line = std::string_view(rest, length);
  pos += length;
  return true;
}

}  // namespace wortsieb
