// ExchangePieceReader reads an exchange file a large buffer at a time and
// hands it out in pieces that point into that buffer: a whole message (its
// "#P" or "#A" line and every following line up to, not including, the
// next block line, or to the end of the file), or one line that opens no
// message. Lines end as line_end.h says, and a piece holds its bytes
// exactly as the file does, line ends included: the pieces one after the
// other are the file. A piece stays valid until the next Refill.
//
// The reader holds its buffer, grown only for a piece longer than it. A
// message of more than kMaxLineListEntries lines, or one that does not fit
// into memory, stops the program (214) as every list of lines does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wortsieb {

struct ExchangePiece {
  std::string_view bytes;
  bool message = false;   // a message; otherwise a single line
  bool personal = false;  // for a message: "#P" (otherwise "#A")
  bool unended = false;   // its last line is the file's last and has no line end
};

enum class PieceResult {
  kPiece,   // the next piece is set
  kRefill,  // the next piece runs past the buffer: Refill, then ask again
  kEnd,     // no byte is left
};

class ExchangePieceReader {
 public:
  static constexpr size_t kDefaultBufferSize = 256 * 1024;

  explicit ExchangePieceReader(size_t buffer_size = kDefaultBufferSize);
  ExchangePieceReader(const ExchangePieceReader&) = delete;
  ExchangePieceReader& operator=(const ExchangePieceReader&) = delete;
  ~ExchangePieceReader();

  // Opens for reading; false when the file cannot be opened.
  bool Open(const std::string& name);
  void Close();

  PieceResult Next(ExchangePiece& piece);
  // Makes room and reads on; every piece handed out so far becomes invalid.
  void Refill();

  // True once a read from the file failed (the file then seems to end
  // there); a caller that rewrites the file must not take it as complete.
  bool ReadFailed() const { return read_failed_; }

 private:
  // Where the message that begins at pos_ ends, relative to pos_; npos
  // when its end lies beyond the bytes read so far.
  size_t MessageEnd();
  void StopIfTooManyLines(std::string_view message, bool complete) const;

  size_t buffer_size_;
  int fd_ = -1;
  std::string buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  size_t searched_ = 0;  // bytes after pos_ already searched for a message end
  bool eof_ = true;
  bool read_failed_ = false;
};

// The lines of a piece: from pos, sets text (without its line end) and line
// (with it) and moves pos past the line; false when no line is left.
bool NextLineOf(std::string_view bytes, size_t& pos, std::string_view& text,
                std::string_view& line);

}  // namespace wortsieb
