/*
 * Collects answer lines in order and cuts each to kMaxCountedLength on its way in, so the stored
 * entries need no later length check.
 */
#include "mail/answer_lines.h"

#include <cassert>
#include <iterator>

#include "util/text.h"

namespace wortsieb {

void AnswerLines::Add(std::string_view line) { lines_.push_back(CutText(line, kMaxCountedLength)); }

void AnswerLines::Insert(size_t index, std::string_view line) {
  // An index equal to the size is allowed and appends.
  assert(index <= lines_.size());
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                CutText(line, kMaxCountedLength));
}

void AnswerLines::InsertAll(size_t index, const std::vector<std::string>& lines) {
  assert(index <= lines_.size());
  // Cut into a vector of its own first, so that a single range insert moves the later entries
  // once, not once per new line.
  std::vector<std::string> cut;
  cut.reserve(lines.size());
  for (const std::string& line : lines) cut.push_back(CutText(line, kMaxCountedLength));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
}

}  // namespace wortsieb
