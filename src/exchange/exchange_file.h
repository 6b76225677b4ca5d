// Reading and writing exchange files, line by line, through buffers of
// kExchangeBufferSize bytes.
//
// ExchangeFile reads any bytes without failing: a line ends at CR LF, at
// LF, at a lone CR, or at the end of the file; its text holds every other
// byte (NUL, the DOS end-of-file byte 26 included), whole, however long.
// An empty file has no lines; a final line end does not open another line.
// Each line comes with its LineEnd, so a caller that copies can write the
// file back byte for byte, and a caller that scans simply uses the text.
// The reader holds only its buffer, the current line and, while
// CollectMessage runs, that one message.
//
// ExchangeWriter creates (or empties) a file and writes lines: WriteLine
// ends each with CR LF, or with the line end given. Close reports whether
// every byte reached the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exchange/line_end.h"
#include "exchange/message_block.h"

namespace wortsieb {

inline constexpr size_t kExchangeBufferSize = 24576;

struct ExchangeLine {
  std::string text;
  LineEnd end = LineEnd::kCrLf;
};

class ExchangeFile {
 public:
  ExchangeFile() = default;
  ExchangeFile(const ExchangeFile&) = delete;
  ExchangeFile& operator=(const ExchangeFile&) = delete;
  ~ExchangeFile();

  // Opens for reading; false when the file cannot be opened.
  bool Open(const std::string& name);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // True when no line is left (also when the file is not open, or a read
  // failed: what was read before stays valid).
  bool AtEnd();

  // True once a read from the file failed (the file then seems to end
  // there); a caller that rewrites the file must not take it as complete.
  bool ReadFailed() const { return read_failed_; }

  // The next line; false, line untouched, at the end.
  bool ReadLine(ExchangeLine& line);

  // The collection pattern: the message starts with first (its block
  // line); every following line that does not begin with "#" is added,
  // until a line begins with "#" or the file ends. That ending line is not
  // part of the message: the next ReadLine returns it again.
  void CollectMessage(ExchangeLine first, MessageBlock& block);

 private:
  bool Fill();
  bool ReadRawLine(ExchangeLine& line);

  int fd_ = -1;
  std::string buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
  bool has_pending_ = false;
  ExchangeLine pending_;
};

class ExchangeWriter {
 public:
  ExchangeWriter() = default;
  ExchangeWriter(const ExchangeWriter&) = delete;
  ExchangeWriter& operator=(const ExchangeWriter&) = delete;
  // Closes the file if still open (the result is then lost).
  ~ExchangeWriter();

  // Creates the file, or empties an existing one; false when it cannot.
  bool Create(const std::string& name);

  // The text followed by CR LF.
  void WriteLine(std::string_view text);
  // The text followed by the line end given (a copy of a line read).
  void WriteLine(std::string_view text, LineEnd end);
  void WriteLine(const ExchangeLine& line) { WriteLine(line.text, line.end); }
  // Every line of a message with its own line end.
  void WriteBlock(const MessageBlock& block);

  // Writes what is buffered and closes; false when any write failed or the
  // file was not open.
  bool Close();
  bool Failed() const { return failed_; }

 private:
  void Append(std::string_view bytes);
  void Flush();

  int fd_ = -1;
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace wortsieb
