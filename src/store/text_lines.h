// Reading a text file line by line as the .KEY and .CFG readers need it:
// lines end with LF (a CR before it is dropped); each line is held as a
// CountedString of at most 255 characters, the rest of a longer line is
// passed over. Any byte, NUL included, is a character; a last line without
// a line end counts. The file is read through the program's file seam
// (util/file_system.h), a block at a time.
#pragma once

#include <cstddef>
#include <string>

namespace wortsieb {

class TextLines {
 public:
  // Opens the file for reading; Opened() tells whether it worked.
  explicit TextLines(const std::string& file_name);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  bool Opened() const { return fd_ >= 0; }
  // True while another line can be read (the end not yet reached, no error).
  bool MoreLines();
  // Reads the next line into line; false on a read error.
  bool ReadLine(std::string& line);
  // Closes the file; false when closing failed or a read had failed.
  bool Close();

 private:
  static constexpr size_t kBlock = 4096;

  // The next byte, or -1 at the end or after a read error (failed_).
  int NextByte();
  // Fills the block; false at the end or on a read error.
  bool Fill();

  int fd_ = -1;
  bool failed_ = false;
  bool at_end_ = false;
  size_t next_ = 0;
  size_t filled_ = 0;
  char block_[kBlock] = {};
};

}  // namespace wortsieb
