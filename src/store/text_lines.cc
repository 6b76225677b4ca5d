#include "store/text_lines.h"

#include "util/text.h"

namespace wortsieb {

TextLines::TextLines(const std::string& file_name) { file_ = std::fopen(file_name.c_str(), "rb"); }

TextLines::~TextLines() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TextLines::MoreLines() {
  if (file_ == nullptr) return false;
  int c = std::getc(file_);
  if (c == EOF) return std::ferror(file_) != 0;  // an error is reported by ReadLine
  std::ungetc(c, file_);
  return true;
}

bool TextLines::ReadLine(std::string& line) {
  line.clear();
  if (file_ == nullptr) return false;
  int c;
  while ((c = std::getc(file_)) != EOF && c != '\n') {
    if (line.size() < kMaxCountedLength + 1) line.push_back(static_cast<char>(c));
  }
  if (std::ferror(file_)) return false;
  // The CR of a CR LF line end; a lone CR inside a line stays.
  if (c == '\n' && !line.empty() && line.back() == '\r' && line.size() <= kMaxCountedLength + 1) {
    line.pop_back();
  }
  if (line.size() > kMaxCountedLength) line.resize(kMaxCountedLength);
  return true;
}

bool TextLines::Close() {
  if (file_ == nullptr) return false;
  bool failed = std::ferror(file_) != 0;
  failed = std::fclose(file_) != 0 || failed;
  file_ = nullptr;
  return !failed;
}

}  // namespace wortsieb
