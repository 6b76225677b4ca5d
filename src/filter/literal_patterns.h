// LiteralPatterns: the expressions of the plain form that most rules use,
// decided without the regular-expression module. The form is an optional
// "^", then pieces of plain text joined by ".*", then an optional "$"
// (MEIER, @QX$, MEIER.*@QX, ^GRATIS.*SOFORT$), with at least one piece
// that is not empty. Such an expression occurs in a text without line
// feeds exactly when its pieces occur there in order, the first at the
// start after a "^", the last at the end before a "$"; every match of it
// is at least one character long. One pass over a text (a keyword
// automaton over the longest piece of each expression and the longest of
// its others) names the expressions whose keys occur somewhere; each of
// them is then checked piece by piece.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wortsieb {

class LiteralPatterns {
 public:
  // Whether the expression (as the module runs it) is of the plain form.
  static bool Fits(std::string_view expression);

  // Takes an expression that Fits, before the first Search; its number is
  // the count added before.
  void Add(std::string_view expression);
  size_t Size() const { return expressions_.size(); }

  // Whether Search can answer for the text: it holds no line feed, which
  // ".*" does not pass.
  static bool Answers(std::string_view text);

  // The numbers of the expressions that occur in text (which Answers), in
  // no particular order, into found (cleared first).
  void Search(std::string_view text, std::vector<uint32_t>& found);

 private:
  struct Expression {
    bool AtStart = false, AtEnd = false;
    std::vector<std::string> Pieces;
    bool KeyDecides = false;  // one piece that is not empty, and no anchor: its key is it
  };
  struct Node {
    int32_t Child = -1;    // first child
    int32_t Sibling = -1;  // next child of the same parent
    int32_t Fail = 0;      // the longest proper suffix that is a node
    int32_t Key = -1;      // the key that ends here
    int32_t Output = -1;   // the nearest node on the fail chain where a key ends
    unsigned char Byte = 0;
  };

  static Expression Parse(std::string_view expression);
  static bool Occurs(const Expression& expression, std::string_view text);
  int32_t ChildOf(int32_t node, unsigned char byte) const;
  int32_t Next(int32_t node, unsigned char byte) const;
  int32_t AddKey(const std::string& key);  // the key's number
  void Build();
  // Notes the keys that end at node and on its output chain, and the
  // expressions of one key among them.
  void SeeKeysFrom(int32_t node);
  static uint64_t PairOf(uint32_t a, uint32_t b) {
    return a < b ? uint64_t{a} << 32 | b : uint64_t{b} << 32 | a;
  }

  std::vector<Expression> expressions_;
  // The automaton over the keys: the pieces of the expressions, each
  // distinct one once, with the expressions that hold it.
  std::vector<Node> nodes_;
  std::array<int32_t, 256> root_{};  // children of the root (0: none)
  // The automaton as a table: by node and class of byte, the next node's
  // row (node times classes_); by node, the first node of its output chain
  // (-1: no key ends there).
  std::array<uint32_t, 256> class_{};
  size_t classes_ = 1;
  std::vector<uint32_t> next_;
  std::vector<int32_t> outputs_;
  // By key, the expressions of that key alone; by two keys, those of both.
  std::vector<std::vector<uint32_t>> key_expressions_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> pair_expressions_;
  bool built_ = false;
  // Room kept from text to text.
  std::vector<uint32_t> seen_;       // by key: the search that last saw it
  std::vector<uint32_t> seen_keys_;  // the keys seen in this search
  uint32_t search_ = 0;
  std::vector<uint32_t> candidates_;
};

}  // namespace wortsieb
