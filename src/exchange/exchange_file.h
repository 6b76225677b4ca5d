// Reading and writing exchange files, line by line, through buffers of
// kExchangeBufferSize bytes.
//
// ExchangeFile reads any bytes without failing. Lines end as line_end.h
// says; each comes whole, however long, with the LineEnd that ended it.
// The reader holds only its buffer and the current line. A reader told to
// keep at most some characters of a line reads the rest of each line and
// passes over it, so that a line of any length costs no more than that.
//
// ExchangeWriter creates (or empties) a file and writes lines, each ended
// with CR LF, a buffer at a time through a GatherWriter. Close reports
// whether every byte reached the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "exchange/line_end.h"
#include "util/gather_writer.h"

namespace wortsieb {

inline constexpr size_t kExchangeBufferSize = 24576;

struct ExchangeLine {
  std::string Text;
  LineEnd End = LineEnd::kCrLf;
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

  // From now on a line's text holds at most its first length bytes; the
  // rest of the line is read and dropped.
  void KeepAtMost(size_t length) { keep_at_most_ = length; }

 private:
  bool Fill();

  int fd_ = -1;
  std::string buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool eof_ = false;
  bool read_failed_ = false;
  size_t keep_at_most_ = std::string::npos;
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

  // Writes what is buffered and closes; false when any write failed or the
  // file was not open.
  bool Close();

 private:
  void Append(std::string_view bytes);
  void Flush();

  GatherWriter out_;
  std::string buffer_;
};

}  // namespace wortsieb
