// Reading a text file line by line as the .KEY and .CFG readers need it:
// lines end with LF (a CR before it is dropped); each line is held as a
// CountedString of at most 255 characters, the rest of a longer line is
// passed over. Any byte, NUL included, is a character; a last line without
// a line end counts.
#pragma once

#include <cstdio>
#include <string>

namespace wortsieb {

class TextLines {
 public:
  // Opens the file for reading; Opened() tells whether it worked.
  explicit TextLines(const std::string& file_name);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  bool Opened() const { return file_ != nullptr; }
  // True while another line can be read (the end not yet reached, no error).
  bool MoreLines();
  // Reads the next line into line; false on a read error.
  bool ReadLine(std::string& line);
  // Closes the file; false when closing failed or a read had failed.
  bool Close();

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace wortsieb
