// AnswerLines: the whole answer file of a scan, collected in memory in the
// order it will be written, so that the line-length lines (which depend on
// the table after every command has run) can be put in front at the end.
// Each entry holds at most kMaxCountedLength characters, as the lines of an
// exchange file do; a longer text keeps its first characters. The number of
// entries is bounded by memory only, so that an upload of any number of
// command mails, or a sysop's listing of a large table, gets its answers
// whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wortsieb {

class AnswerLines {
 public:
  AnswerLines() = default;
  AnswerLines(const AnswerLines&) = delete;
  AnswerLines& operator=(const AnswerLines&) = delete;

  void Add(std::string_view line);
  // Before entry index (index <= Count()).
  void Insert(size_t index, std::string_view line);
  // Before entry index, in the order given.
  void InsertAll(size_t index, const std::vector<std::string>& lines);
  void Clear() { lines_.clear(); }
  // Keeps the first count entries.
  void Truncate(size_t count) {
    if (count < lines_.size()) lines_.resize(count);
  }

  size_t Count() const { return lines_.size(); }
  const std::string& At(size_t i) const { return lines_[i]; }
  std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::string>::const_iterator end() const { return lines_.end(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace wortsieb
