#include "filter/rule_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "filter/literal_patterns.h"
#include "filter/nonempty_match.h"
#include "filter/pattern.h"
#include "filter/pattern_syntax.h"
#include "filter/required_piece.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"
#include "store/rule_cursor.h"
#include "util/console.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr size_t kUserPrefix = kUserNameWidth;                 // 30
constexpr size_t kGroupPrefix = kUserNameWidth + kGroupWidth;  // 60

// The options of the regular-expression module, so that the set rules out
// exactly the texts in which the module's own search finds nothing.
RE2::Options SetOptions(int64_t max_mem) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_max_mem(max_mem);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  return options;
}

// A pattern or text exactly as the module sees it: cut to its field's 255
// characters, and ended by its first zero byte. Patterns then go through
// ExpressionFromPattern, as the module's compile does.
re2::StringPiece ModuleText(const std::string& text) {
  size_t length = std::min(text.size(), kMaxCountedLength);
  // A StringPiece carries its length: no terminator is wanted.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  const void* zero = std::memchr(text.data(), 0, length);
  if (zero != nullptr) length = static_cast<const char*>(zero) - text.data();
  return re2::StringPiece(text.data(), length);
}

std::string SetExpression(const std::string& pattern) {
  const re2::StringPiece text = ModuleText(pattern);
  return ExpressionFromPattern(std::string_view(text.data(), text.size()));
}

// How many texts of one field the answers are kept for.
constexpr size_t kRememberedTexts = 4096;
// Keeping answers is given up for a field when, of this many look-ups in
// a row, fewer than half found their text.
constexpr size_t kRememberRound = 1024;

// A candidate is an entry's index, shifted, with this bit when the set
// found the entry's expression in the text.
constexpr uint32_t kFoundBySet = 1;
// How many names of groups without rules are kept.
constexpr size_t kRememberedGroups = 4096;
// A list of entries no longer than this is read from its start.
constexpr size_t kShortList = 8;

bool SamePrefix(const std::string& a, const std::string& b, size_t length) {
  return a.compare(0, length, b, 0, length) == 0;
}

}  // namespace

// The patterns of the user's rules that are tested against one message
// field, each distinct expression once, in as few sets as compile within
// the set memory (one, unless the patterns are very many or very long).
struct RuleMatcher::FieldSet {
  struct Part {
    explicit Part(int64_t max_mem) : Set(SetOptions(max_mem), RE2::UNANCHORED) {}
    RE2::Set Set;
    std::vector<std::vector<uint32_t>> Members;  // by set index: entries of that expression
  };
  std::vector<std::unique_ptr<Part>> Parts;
  LiteralPatterns Literal;
  std::vector<std::vector<uint32_t>> LiteralMembers;  // by expression of Literal
  std::vector<uint32_t> LiteralFound;
  // The pieces that the matches of the sets' expressions hold.
  bool Prefiltered = false;
  LiteralPatterns Required;
  std::vector<uint32_t> RequiredFound;
  // The expressions in the order of their first entry, with their entries.
  std::vector<std::string> Expressions;
  std::vector<std::vector<uint32_t>> ExpressionEntries;
  std::unordered_map<std::string, size_t> ByExpression;

  void Add(std::string expression, uint32_t entry) {
    auto found = ByExpression.find(expression);
    if (found == ByExpression.end()) {
      found = ByExpression.emplace(expression, Expressions.size()).first;
      Expressions.push_back(std::move(expression));
      ExpressionEntries.emplace_back();
    }
    ExpressionEntries[found->second].push_back(entry);
  }

  // Puts the expressions [first, last) into one set, or, when that set
  // does not compile, each half into sets of its own. The entries of an
  // expression that no set takes are refused: each is tried on its own.
  void Compile(size_t first, size_t last, int64_t max_mem, std::vector<Entry>& entries) {
    auto part = std::make_unique<Part>(max_mem);
    size_t taken = 0;
    size_t only = first;
    for (size_t i = first; i < last; ++i) {
      if (part->Set.Add(Expressions[i], nullptr) < 0) {
        Refuse(i, entries);  // it does not parse, in any set
        continue;
      }
      part->Members.push_back(ExpressionEntries[i]);
      ++taken;
      only = i;
    }
    if (taken == 0) return;
    if (part->Set.Compile()) {
      Parts.push_back(std::move(part));
    } else if (taken == 1) {
      Refuse(only, entries);
    } else {
      const size_t middle = first + (last - first) / 2;
      Compile(first, middle, max_mem, entries);
      Compile(middle, last, max_mem, entries);
    }
  }

  void Refuse(size_t expression, std::vector<Entry>& entries) const {
    for (uint32_t entry : ExpressionEntries[expression]) entries[entry].Refused = true;
  }

  // The expressions of the plain form go to Literal, the others into sets.
  void Compile(int64_t max_mem, std::vector<Entry>& entries) {
    size_t kept = 0;
    for (size_t i = 0; i < Expressions.size(); ++i) {
      if (LiteralPatterns::Fits(Expressions[i])) {
        Literal.Add(Expressions[i]);
        LiteralMembers.push_back(std::move(ExpressionEntries[i]));
      } else {
        if (kept != i) {
          Expressions[kept] = std::move(Expressions[i]);
          ExpressionEntries[kept] = std::move(ExpressionEntries[i]);
        }
        ++kept;
      }
    }
    Expressions.resize(kept);
    ExpressionEntries.resize(kept);
    Compile(0, Expressions.size(), max_mem, entries);
    // Where every expression has a piece that each of its matches holds, a
    // text that holds none of the pieces needs no pass of the sets.
    Prefiltered = !Parts.empty();
    for (size_t i = 0; i < kept && Prefiltered; ++i) {
      const std::string piece = RequiredPiece(Expressions[i]);
      Prefiltered = !piece.empty();
      if (Prefiltered) Required.Add(piece);
    }
    Expressions.clear();
    ExpressionEntries.clear();
    ByExpression.clear();
  }

  // What the keyword pass and the sets found in a text: the entries of
  // every expression that occurs in it, as lists of LiteralMembers and
  // Members. Subjects, and with some users senders, come back again and
  // again, so the answers for the last texts are kept, up to
  // kRememberedTexts of them, then forgotten all at once; a look into
  // that store costs less than a pass over the text. Where the texts
  // seldom come back, the store is given up for the rest of the run (an
  // answer is the same either way).
  using Found = std::vector<const std::vector<uint32_t>*>;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Found, TextHash, std::equal_to<>> Remembered;
  bool Remembering = true;
  size_t LookUps = 0, Known = 0;  // in the current round

  // The lists for text into found; false when a set cannot tell (its
  // memory ran out) or the keyword pass cannot (a line feed).
  bool Search(std::string_view text, std::vector<int>& hits, Found& found) {
    found.clear();
    if (Literal.Size() == 0 && Parts.empty()) return true;
    if (Literal.Size() != 0 && !LiteralPatterns::Answers(text)) return false;
    if (!Remembering) return SearchText(text, hits, found);
    ++LookUps;
    if (const auto known = Remembered.find(text); known != Remembered.end()) {
      ++Known;
      found = known->second;
      EndRound();
      return true;
    }
    if (!SearchText(text, hits, found)) return false;
    if (Remembered.size() >= kRememberedTexts) Remembered.clear();
    Remembered.emplace(std::string(text), found);
    EndRound();
    return true;
  }

 private:
  bool SearchText(std::string_view text, std::vector<int>& hits, Found& found) {
    if (Literal.Size() != 0) {
      Literal.Search(text, LiteralFound);
      for (uint32_t i : LiteralFound) found.push_back(&LiteralMembers[i]);
    }
    if (Prefiltered) {
      Required.Search(text, RequiredFound);
      if (RequiredFound.empty()) return true;  // no expression of the sets occurs
    }
    for (const auto& part : Parts) {
      // One pass names every expression of the set that occurs in the text.
      RE2::Set::ErrorInfo info{};
      if (part->Set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) {
        for (int i : hits) found.push_back(&part->Members[static_cast<size_t>(i)]);
      } else if (info.kind != RE2::Set::kNoError) {
        return false;
      }
    }
    return true;
  }

  void EndRound() {
    if (LookUps < kRememberRound) return;
    if (Known * 2 < LookUps) {
      Remembering = false;
      Remembered = {};
    }
    LookUps = Known = 0;
  }
};

// The rules one walk of the table tests: by entry, whether the scan tests
// it; and the tests of each field in walk order.
struct RuleMatcher::Scan {
  std::vector<uint8_t> Tested;  // by entry
  // The entries it tests lie in [First, Last), since a walk keeps to a
  // range of keys: the lists of what the sets found (in entry order) are
  // looked at only there.
  uint32_t First = 0, Last = 0;
  std::vector<uint32_t> SenderTests, SubjectTests;
  std::vector<uint32_t> SenderRefused, SubjectRefused;
};

RuleMatcher::RuleMatcher(KeyedTable& table, const std::string& box_id, const std::string& user_name,
                         int64_t set_memory)
    : own_box_("@" + box_id),
      user_field_(CutText(UpperCase(user_name), kUserNameWidth)),
      table_(table),
      set_memory_(set_memory) {
  FilterRule rule;
  rule.SetUserName(user_field_);
  personal_start_ = CutText(table_.BuildKey(rule.data(), kRuleKey), kMaxKeyLength);
  user_prefix_ = personal_start_.substr(0, std::min(personal_start_.size(), kUserPrefix));
  ReadEntries();
  BuildFieldSets();
  personal_ = BuildScan(Walk(personal_start_, kUserPrefix), "PA", "PW");
}

RuleMatcher::~RuleMatcher() = default;

// Every index entry whose key begins with the user's prefix, in key order:
// from the first key not below the prefix, each time the next greater key,
// until a key leaves the prefix, the table reports an error or the index
// proves damaged.
void RuleMatcher::ReadEntries() {
  KeyedTable& table = table_;
  // One read run for the whole copy makes it consistent when other copies
  // of the program share the table (their changes wait for its end), and
  // other readers read beside it.
  table.BeginReadRuns(false);
  FilterRule rule;
  RuleCursor rules =
      RuleCursor::WithPrefix(table, user_prefix_, kUserPrefix, RuleCursor::Step::kNextEntry);
  for (; rules.AtRule(); rules.Next()) {
    Entry entry;
    entry.Key = rules.Key();
    if (rules.Read(rule)) {
      entry.Readable = true;
      entry.Kind = UpperCase(rule.Kind());
      entry.SenderPattern = std::string(rule.SenderPattern());
      entry.SubjectPattern = std::string(rule.SubjectPattern());
      entry.DeleteAll = rule.DeleteAll();
    }
    entries_.push_back(std::move(entry));
  }
  read_error_ = rules.Error();
  table.EndReadRuns(false);
}

// The walk of the table: LocateKey (not exact) from start, then from the
// KeySuccessor of each key found, while the prefix holds. On the sorted
// copy, LocateKey is the first entry not below the key searched; past the
// copy's end lies a key outside the user's range, or the end of the index,
// or an error: in each case the walk ends without a match.
std::vector<const RuleMatcher::Entry*> RuleMatcher::Walk(const std::string& start,
                                                         size_t prefix_length) const {
  std::vector<const Entry*> visited;
  auto by_key = [](const Entry& entry, const std::string& key) { return entry.Key < key; };
  auto at = std::lower_bound(entries_.begin(), entries_.end(), start, by_key);
  // One room for the next key, from step to step.
  // cppcheck-suppress variableScope
  std::string next;
  while (at != entries_.end() && SamePrefix(at->Key, start, prefix_length)) {
    visited.push_back(&*at);
    next = at->Key;
    KeySuccessor(next, 1, 255);
    // The first entry not below next lies behind this one, most often
    // right behind it.
    for (++at; at != entries_.end() && at->Key < next;) ++at;
  }
  return visited;
}

CompiledPattern& RuleMatcher::Compiled(const std::string& pattern) {
  std::unique_ptr<CompiledPattern>& compiled = compiled_[CutText(pattern, kMaxCountedLength)];
  if (!compiled) compiled = std::make_unique<CompiledPattern>(pattern);
  return *compiled;
}

size_t RuleMatcher::SetCount() const {
  return sender_set_->Parts.size() + subject_set_->Parts.size();
}

void RuleMatcher::BuildFieldSets() {
  sender_set_ = std::make_unique<FieldSet>();
  subject_set_ = std::make_unique<FieldSet>();
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.Readable) continue;
    entry.OnSender = entry.Kind == "PA" || entry.Kind == "GA";
    if (!entry.OnSender && entry.Kind != "PW" && entry.Kind != "GW") continue;  // never tested
    std::string expression = SetExpression(entry.Pattern());
    entry.SetDecides = LiteralPatterns::Fits(expression) || EveryMatchIsNonEmpty(expression);
    (entry.OnSender ? *sender_set_ : *subject_set_)
        .Add(std::move(expression), static_cast<uint32_t>(i));
  }
  sender_set_->Compile(set_memory_, entries_);
  subject_set_->Compile(set_memory_, entries_);
}

std::unique_ptr<RuleMatcher::Scan> RuleMatcher::BuildScan(const std::vector<const Entry*>& visited,
                                                          const char* sender_kind,
                                                          const char* subject_kind) const {
  auto scan = std::make_unique<Scan>();
  scan->Tested.assign(entries_.size(), 0);
  for (const Entry* entry : visited) {
    if (!entry->Readable) continue;  // a record that could not be read is passed over
    const bool on_sender = entry->Kind == sender_kind;
    if (!on_sender && entry->Kind != subject_kind) continue;  // the other kinds are skipped
    const auto index = static_cast<uint32_t>(entry - entries_.data());
    scan->Tested[index] = 1;
    if (scan->First == scan->Last) scan->First = index;
    scan->Last = index + 1;
    (on_sender ? scan->SenderTests : scan->SubjectTests).push_back(index << 1);
    if (entry->Refused)
      (on_sender ? scan->SenderRefused : scan->SubjectRefused).push_back(index << 1);
  }
  return scan;
}

void RuleMatcher::AddCandidates(FieldSet& field, const Scan& scan,
                                const std::vector<uint32_t>& tests,
                                const std::vector<uint32_t>& refused, const std::string& text) {
  if (tests.empty()) return;
  const re2::StringPiece module_text = ModuleText(text);
  if (!field.Search(std::string_view(module_text.data(), module_text.size()), hits_, found_)) {
    // The sets cannot tell: every rule is tried.
    candidates_.insert(candidates_.end(), tests.begin(), tests.end());
    return;
  }
  for (const std::vector<uint32_t>* members : found_) {
    auto entry = members->size() > kShortList
                     ? std::lower_bound(members->begin(), members->end(), scan.First)
                     : members->begin();
    for (; entry != members->end() && *entry < scan.Last; ++entry) {
      if (scan.Tested[*entry] != 0) candidates_.push_back(*entry << 1 | kFoundBySet);
    }
  }
  candidates_.insert(candidates_.end(), refused.begin(), refused.end());
}

bool RuleMatcher::RunScan(const Scan& scan, const std::string& sender, const std::string& subject,
                          uint8_t& delete_all) {
  candidates_.clear();
  AddCandidates(*sender_set_, scan, scan.SenderTests, scan.SenderRefused, sender);
  AddCandidates(*subject_set_, scan, scan.SubjectTests, scan.SubjectRefused, subject);
  // Walk order is the order of the entries.
  std::sort(candidates_.begin(), candidates_.end());
  for (uint32_t candidate : candidates_) {
    Entry& entry = entries_[candidate >> 1];
    const std::string& text = entry.OnSender ? sender : subject;
    if ((candidate & kFoundBySet) != 0 && entry.SetDecides) {
      // The expression occurs in the text, and none of its matches is
      // empty: the first one counts.
      ShowMatch(entry.Pattern(), text);
    } else {
      if (entry.Compiled == nullptr) entry.Compiled = &Compiled(entry.Pattern());
      if (entry.Compiled->Match(text) == 0) continue;
    }
    delete_all = entry.DeleteAll;
    return true;
  }
  return false;
}

bool RuleMatcher::MatchPersonalRules(const std::string& sender, const std::string& subject,
                                     uint8_t& delete_all) {
  if (sender.empty() || sender.find(own_box_) != std::string::npos || subject.empty()) {
    line_.assign("Nicht Filtern: ").append(sender);
    ConsoleLine(line_);
    return false;
  }
  return RunScan(*personal_, sender, subject, delete_all);
}

bool RuleMatcher::MatchGroupRules(const std::string& group, const std::string& sender,
                                  const std::string& subject, uint8_t& delete_all) {
  const std::string& group_field =
      group.size() <= kGroupWidth ? group : (group_cut_ = CutText(group, kGroupWidth));
  auto found = groups_.find(group_field);
  if (found == groups_.end()) {
    if (groups_without_rules_.contains(group_field)) return false;
    FilterRule rule;
    rule.SetUserName(user_field_);
    rule.SetGroup(group_field);
    const std::string start = CutText(table_.BuildKey(rule.data(), kRuleKey), kMaxKeyLength);
    std::vector<const Entry*> visited = Walk(start, kGroupPrefix);
    if (visited.empty()) {
      // A file may name any number of groups: the names are kept up to a
      // bound, then forgotten all at once.
      if (groups_without_rules_.size() >= kRememberedGroups) groups_without_rules_.clear();
      groups_without_rules_.insert(group_field);
      return false;
    }
    found = groups_.emplace(group_field, BuildScan(visited, "GA", "GW")).first;
  }
  return RunScan(*found->second, sender, subject, delete_all);
}

}  // namespace wortsieb
