// MailLines: the lines of one command mail, held in one text with the end
// of each line beside it, so that a mail costs a few allocations however
// many lines it has. Like every message, a mail of more lines than a line
// list holds (kMaxLineListEntries) stops the program with exit code 214,
// as does a mail that no longer fits into memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wortsieb {

class MailLines {
 public:
  MailLines();
  MailLines(const MailLines&) = delete;
  MailLines& operator=(const MailLines&) = delete;
  MailLines(MailLines&&) = default;
  MailLines& operator=(MailLines&&) = default;
  ~MailLines() = default;

  // Appends a line; stops the program (214) when the mail holds
  // kMaxLineListEntries lines already.
  void Add(std::string_view line);

  size_t Count() const { return ends_.size(); }
  // Drops every line; the room stays for the next mail.
  void Clear() {
    text_.clear();
    ends_.clear();
  }
  // Every line one after the other, and where line i ends in that text.
  std::string_view Text() const { return text_; }
  size_t End(size_t i) const { return ends_[i]; }
  // Line i, 0-based; i < Count(). Valid until the next Add.
  std::string_view At(size_t i) const {
    const size_t first = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(first, ends_[i] - first);
  }

  class Iterator {
   public:
    Iterator(const MailLines& lines, size_t i) : lines_(&lines), i_(i) {}
    std::string_view operator*() const { return lines_->At(i_); }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return i_ != other.i_; }

   private:
    const MailLines* lines_;
    size_t i_;
  };
  Iterator begin() const { return Iterator(*this, 0); }
  Iterator end() const { return Iterator(*this, Count()); }

 private:
  std::string text_;          // the lines one after the other
  std::vector<size_t> ends_;  // where each line ends in text_
};

}  // namespace wortsieb
