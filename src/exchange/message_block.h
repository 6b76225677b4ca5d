// One message of an exchange file: its block line ("#P..." or "#A..."),
// header lines and text lines, in file order, each with the line end it
// had in the file so that a copy reproduces the bytes. The lines are held
// in a LineList: a message of more than 16380 lines stops the program
// (exit code 214). Lines are held whole; callers cut what they compare.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/line_end.h"
#include "util/line_list.h"

namespace wortsieb {

// Block lines recognised by their first two characters, case-sensitively.
bool IsBlockLine(std::string_view line);        // begins with "#"
bool IsPersonalMessage(std::string_view line);  // begins with "#P"
bool IsGroupMessage(std::string_view line);     // begins with "#A"

class MessageBlock {
 public:
  MessageBlock() = default;
  MessageBlock(const MessageBlock&) = delete;
  MessageBlock& operator=(const MessageBlock&) = delete;
  MessageBlock(MessageBlock&&) = default;
  MessageBlock& operator=(MessageBlock&&) = default;

  void Add(std::string line, LineEnd end = LineEnd::kCrLf);
  void Clear();

  size_t Count() const { return lines_.Count(); }
  bool Empty() const { return lines_.Empty(); }
  const std::string& Line(size_t i) const { return lines_.At(i); }
  LineEnd End(size_t i) const { return ends_[i]; }
  const LineList& Lines() const { return lines_; }

  // The header with this letter (matched case-sensitively): the first line
  // whose first character is the letter; value is that line from its second
  // character on, whole. False, value empty, when no line has the letter.
  bool FindHeader(char letter, std::string& value) const;
  // The same, giving the empty text when there is none.
  std::string Header(char letter) const;

 private:
  LineList lines_;
  std::vector<LineEnd> ends_;
};

}  // namespace wortsieb
