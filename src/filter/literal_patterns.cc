#include "filter/literal_patterns.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "filter/pattern_operator.h"

namespace wortsieb {

LiteralPatterns::Expression LiteralPatterns::Parse(std::string_view expression) {
  Expression parsed;
  if (!expression.empty() && expression.front() == '^') {
    parsed.AtStart = true;
    expression.remove_prefix(1);
  }
  if (!expression.empty() && expression.back() == '$') {
    parsed.AtEnd = true;
    expression.remove_suffix(1);
  }
  parsed.Pieces.emplace_back();
  for (size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (c == '.' && i + 1 < expression.size() && expression[i + 1] == '*') {
      parsed.Pieces.emplace_back();
      ++i;
    } else {
      parsed.Pieces.back().push_back(c);
    }
  }
  return parsed;
}

bool LiteralPatterns::Fits(std::string_view expression) {
  if (!expression.empty() && expression.front() == '^') expression.remove_prefix(1);
  // "\$" is an escaped dollar, not an end.
  if (!expression.empty() && expression.back() == '$') expression.remove_suffix(1);
  bool text = false;
  for (size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (!IsPatternOperator(c)) {
      text = true;
      continue;
    }
    // ".*" alone joins pieces; ".*?", ".*+" and ".**" are left to the module.
    if (c != '.' || i + 1 >= expression.size() || expression[i + 1] != '*') return false;
    if (i + 2 < expression.size() && IsPatternOperator(expression[i + 2]) &&
        !(expression[i + 2] == '.' && i + 3 < expression.size() && expression[i + 3] == '*'))
      return false;
    ++i;
  }
  return text;  // an expression of no text may match empty
}

bool LiteralPatterns::Answers(std::string_view text) {
  return text.find('\n') == std::string_view::npos;
}

bool LiteralPatterns::Occurs(const Expression& expression, std::string_view text) {
  const std::vector<std::string>& pieces = expression.Pieces;
  const size_t last = pieces.size() - 1;
  size_t pos = 0;
  for (size_t i = 0; i <= last; ++i) {
    const std::string& piece = pieces[i];
    if (i == 0 && expression.AtStart) {
      if (text.substr(0, piece.size()) != piece) return false;
      if (i == last && expression.AtEnd) return text.size() == piece.size();
      pos = piece.size();
    } else if (i == last && expression.AtEnd) {
      // The earliest places of the pieces before leave the most room.
      return text.size() >= pos + piece.size() && text.substr(text.size() - piece.size()) == piece;
    } else {
      const size_t found = text.find(piece, pos);
      if (found == std::string_view::npos) return false;
      pos = found + piece.size();
    }
  }
  return true;
}

int32_t LiteralPatterns::ChildOf(int32_t node, unsigned char byte) const {
  if (node == 0) return root_[byte] != 0 ? root_[byte] : -1;
  for (int32_t child = nodes_[static_cast<size_t>(node)].Child; child >= 0;
       child = nodes_[static_cast<size_t>(child)].Sibling) {
    if (nodes_[static_cast<size_t>(child)].Byte == byte) return child;
  }
  return -1;
}

int32_t LiteralPatterns::Next(int32_t node, unsigned char byte) const {
  for (;;) {
    const int32_t child = ChildOf(node, byte);
    if (child >= 0) return child;
    if (node == 0) return 0;
    node = nodes_[static_cast<size_t>(node)].Fail;
  }
}

int32_t LiteralPatterns::AddKey(const std::string& key) {
  if (nodes_.empty()) nodes_.emplace_back();
  int32_t node = 0;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    int32_t child = ChildOf(node, byte);
    if (child < 0) {
      child = static_cast<int32_t>(nodes_.size());
      Node added;
      added.Byte = byte;
      if (node == 0) {
        root_[byte] = child;
      } else {
        added.Sibling = nodes_[static_cast<size_t>(node)].Child;
        nodes_[static_cast<size_t>(node)].Child = child;
      }
      nodes_.push_back(added);
    }
    node = child;
  }
  Node& end = nodes_[static_cast<size_t>(node)];
  if (end.Key < 0) {
    end.Key = static_cast<int32_t>(key_expressions_.size());
    key_expressions_.emplace_back();
  }
  return end.Key;
}

void LiteralPatterns::Add(std::string_view expression) {
  assert(Fits(expression) && !built_);
  Expression parsed = Parse(expression);
  // The expression may occur only in a text that holds each of its pieces
  // that are not empty. Its longest piece, and the longest of the others
  // where there are others, are its keys: a text names the expression
  // when it holds them, and Occurs decides.
  const std::string* first = nullptr;
  const std::string* second = nullptr;
  for (const std::string& piece : parsed.Pieces) {
    if (piece.empty() || (first != nullptr && piece == *first) ||
        (second != nullptr && piece == *second))
      continue;
    if (first == nullptr || piece.size() > first->size()) {
      second = first;
      first = &piece;
    } else if (second == nullptr || piece.size() > second->size()) {
      second = &piece;
    }
  }
  assert(first != nullptr);  // Fits: a piece that is not empty
  parsed.KeyDecides = !parsed.AtStart && !parsed.AtEnd &&
                      std::count_if(parsed.Pieces.begin(), parsed.Pieces.end(),
                                    [](const std::string& piece) { return !piece.empty(); }) == 1;
  const auto number = static_cast<uint32_t>(expressions_.size());
  const auto key = static_cast<uint32_t>(AddKey(*first));
  if (second == nullptr) {
    key_expressions_[key].push_back(number);
  } else {
    const auto other = static_cast<uint32_t>(AddKey(*second));
    pair_expressions_[PairOf(key, other)].push_back(number);
  }
  expressions_.push_back(std::move(parsed));
}

// Fail and output links, breadth first: a node's links are those of its
// parent's fail chain, which lies nearer the root. Then the table of next
// nodes: a node's row is its fail node's row with its own children put in.
void LiteralPatterns::Build() {
  built_ = true;
  seen_.assign(key_expressions_.size(), 0);
  if (nodes_.empty()) return;
  std::vector<int32_t> queue;
  for (const int32_t child : root_) {
    if (child != 0) queue.push_back(child);
  }
  for (size_t at = 0; at < queue.size(); ++at) {
    const int32_t parent = queue[at];
    for (int32_t child = nodes_[static_cast<size_t>(parent)].Child; child >= 0;
         child = nodes_[static_cast<size_t>(child)].Sibling) {
      Node& node = nodes_[static_cast<size_t>(child)];
      node.Fail = Next(nodes_[static_cast<size_t>(parent)].Fail, node.Byte);
      const Node& fail = nodes_[static_cast<size_t>(node.Fail)];
      node.Output = fail.Key >= 0 ? node.Fail : fail.Output;
      queue.push_back(child);
    }
  }

  // Bytes that begin no step of any key share class 0.
  uint32_t classes = 1;
  for (size_t node = 1; node < nodes_.size(); ++node) {
    const unsigned char byte = nodes_[node].Byte;
    if (class_[byte] == 0) class_[byte] = classes++;
  }
  classes_ = classes;
  next_.assign(nodes_.size() * classes, 0);
  outputs_.assign(nodes_.size(), -1);
  // An entry holds the next node's row (its number times classes), shifted
  // up by one, with the low bit set where a key ends at that node: a step
  // is one load, and the output chain is looked at only where it begins.
  assert(nodes_.size() * classes < (size_t{1} << 31));
  auto row = [classes](int32_t node) { return static_cast<uint32_t>(node) * classes; };
  auto entry = [&](int32_t node) {
    const Node& at = nodes_[static_cast<size_t>(node)];
    const bool output = at.Key >= 0 || at.Output >= 0;
    return row(node) << 1 | static_cast<uint32_t>(output);
  };
  for (const int32_t child : root_) {
    if (child != 0) next_[class_[nodes_[static_cast<size_t>(child)].Byte]] = entry(child);
  }
  for (const int32_t at : queue) {
    const auto node = static_cast<size_t>(at);
    const Node& here = nodes_[node];
    std::copy_n(next_.begin() + static_cast<std::ptrdiff_t>(row(here.Fail)), classes,
                next_.begin() + static_cast<std::ptrdiff_t>(row(at)));
    for (int32_t child = here.Child; child >= 0;
         child = nodes_[static_cast<size_t>(child)].Sibling) {
      next_[row(at) + class_[nodes_[static_cast<size_t>(child)].Byte]] = entry(child);
    }
    outputs_[node] = here.Key >= 0 ? at : here.Output;
  }
}

void LiteralPatterns::Search(std::string_view text, std::vector<uint32_t>& found) {
  found.clear();
  if (!built_) Build();
  if (nodes_.empty()) return;
  if (search_ == UINT32_MAX) {  // the marks would wrap: begin them anew
    std::fill(seen_.begin(), seen_.end(), 0);
    search_ = 0;
  }
  ++search_;
  candidates_.clear();
  seen_keys_.clear();
  // The walk itself touches only these tables; the keys that end at a
  // node are counted out of line.
  const uint32_t* const next = next_.data();
  const uint32_t* const byte_class = class_.data();
  uint32_t row = 0;
  for (const char c : text) {
    const uint32_t step = next[row + byte_class[static_cast<unsigned char>(c)]];
    row = step >> 1;
    if ((step & 1) != 0) SeeKeysFrom(outputs_[row / classes_]);
  }
  // The expressions of two keys, for each two keys seen.
  if (!pair_expressions_.empty()) {
    for (size_t i = 0; i < seen_keys_.size(); ++i) {
      for (size_t j = i + 1; j < seen_keys_.size(); ++j) {
        const auto pair = pair_expressions_.find(PairOf(seen_keys_[i], seen_keys_[j]));
        if (pair == pair_expressions_.end()) continue;
        candidates_.insert(candidates_.end(), pair->second.begin(), pair->second.end());
      }
    }
  }
  for (const uint32_t expression : candidates_) {
    const Expression& e = expressions_[expression];
    if (e.KeyDecides || Occurs(e, text)) found.push_back(expression);
  }
}

void LiteralPatterns::SeeKeysFrom(int32_t node) {
  for (int32_t n = node; n >= 0; n = nodes_[static_cast<size_t>(n)].Output) {
    const auto key = static_cast<uint32_t>(nodes_[static_cast<size_t>(n)].Key);
    if (seen_[key] == search_) continue;
    seen_[key] = search_;
    seen_keys_.push_back(key);
    const std::vector<uint32_t>& alone = key_expressions_[key];
    candidates_.insert(candidates_.end(), alone.begin(), alone.end());
  }
}

}  // namespace wortsieb
