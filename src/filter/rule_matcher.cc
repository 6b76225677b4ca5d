#include "filter/rule_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "filter/nonempty_match.h"
#include "filter/pattern.h"
#include "filter/pattern_syntax.h"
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

// A candidate is a test's index, shifted, with this bit when the set
// found its expression in the text.
constexpr uint32_t kFoundBySet = 1;

bool SamePrefix(const std::string& a, const std::string& b, size_t length) {
  return a.compare(0, length, b, 0, length) == 0;
}

}  // namespace

// The patterns of one message field in one scan, each distinct expression
// once in the set.
struct RuleMatcher::FieldSet {
  explicit FieldSet(int64_t max_mem) : Set(SetOptions(max_mem), RE2::UNANCHORED) {}
  RE2::Set Set;
  bool Usable = false;                         // the set compiled
  std::vector<std::vector<uint32_t>> Members;  // by set index: the tests of that expression
  std::vector<uint32_t> Refused;               // candidates: tests whose expression the set refused
  std::vector<uint32_t> All;                   // candidates: every test of the field
  std::unordered_map<std::string, int> ByExpression;

  void Add(std::string expression, uint32_t test) {
    All.push_back(test << 1);
    auto found = ByExpression.find(expression);
    if (found == ByExpression.end()) {
      const int index = Set.Add(expression, nullptr);
      if (index < 0) {
        Refused.push_back(test << 1);
        return;
      }
      found = ByExpression.emplace(std::move(expression), index).first;
      Members.resize(static_cast<size_t>(index) + 1);
    }
    Members[static_cast<size_t>(found->second)].push_back(test);
  }
};

struct RuleMatcher::Scan {
  explicit Scan(int64_t max_mem) : Sender(max_mem), Subject(max_mem) {}
  struct Test {
    const RuleMatcher::Entry* Entry;
    bool OnSender;             // the pattern is tested against the sender
    bool SetDecides;           // a match that the set finds is never empty
    CompiledPattern* Pattern;  // compiled when the rule first needs it
  };
  std::vector<Test> Tests;  // in walk order
  FieldSet Sender;
  FieldSet Subject;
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
  personal_ = BuildScan(Walk(personal_start_, kUserPrefix), "PA", "PW");
}

RuleMatcher::~RuleMatcher() = default;

// Every index entry whose key begins with the user's prefix, in key order:
// from the first key not below the prefix, each time the next greater key,
// until a key leaves the prefix, the table reports an error or the index
// proves damaged.
void RuleMatcher::ReadEntries() {
  KeyedTable& table = table_;
  // One outer lock makes the copy consistent when other copies of the
  // program share the table; without it each step locks on its own.
  uint16_t lock_error = 0;
  table.Lock(lock_error);
  if (lock_error != 0) {
    // Each step would wait for the lock once more and fail the same way.
    read_error_ = lock_error;
    return;
  }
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
  table.Unlock(lock_error);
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
  while (at != entries_.end() && SamePrefix(at->Key, start, prefix_length)) {
    visited.push_back(&*at);
    std::string next = at->Key;
    KeySuccessor(next, 1, 255);
    at = std::lower_bound(at + 1, entries_.end(), next, by_key);
  }
  return visited;
}

CompiledPattern& RuleMatcher::Compiled(const std::string& pattern) {
  std::unique_ptr<CompiledPattern>& compiled = compiled_[CutText(pattern, kMaxCountedLength)];
  if (!compiled) compiled = std::make_unique<CompiledPattern>(pattern);
  return *compiled;
}

std::unique_ptr<RuleMatcher::Scan> RuleMatcher::BuildScan(const std::vector<const Entry*>& visited,
                                                          const char* sender_kind,
                                                          const char* subject_kind) {
  auto scan = std::make_unique<Scan>(set_memory_);
  for (const Entry* entry : visited) {
    if (!entry->Readable) continue;  // a record that could not be read is passed over
    const bool on_sender = entry->Kind == sender_kind;
    if (!on_sender && entry->Kind != subject_kind) continue;  // read and skipped
    std::string expression =
        SetExpression(on_sender ? entry->SenderPattern : entry->SubjectPattern);
    const bool set_decides = EveryMatchIsNonEmpty(expression);
    (on_sender ? scan->Sender : scan->Subject)
        .Add(std::move(expression), static_cast<uint32_t>(scan->Tests.size()));
    scan->Tests.push_back({entry, on_sender, set_decides, nullptr});
  }
  for (FieldSet* field : {&scan->Sender, &scan->Subject}) {
    field->Usable = !field->All.empty() && field->Set.Compile();
    field->ByExpression.clear();
  }
  return scan;
}

void RuleMatcher::AddCandidates(const FieldSet& field, const std::string& text) {
  if (field.All.empty()) return;
  if (field.Usable) {
    // One pass names every expression that occurs in the text.
    RE2::Set::ErrorInfo info{};
    if (field.Set.Match(ModuleText(text), &hits_, &info)) {
      for (int i : hits_) {
        for (uint32_t test : field.Members[static_cast<size_t>(i)]) {
          candidates_.push_back(test << 1 | kFoundBySet);
        }
      }
      candidates_.insert(candidates_.end(), field.Refused.begin(), field.Refused.end());
      return;
    }
    if (info.kind == RE2::Set::kNoError) {
      candidates_.insert(candidates_.end(), field.Refused.begin(), field.Refused.end());
      return;
    }
  }
  candidates_.insert(candidates_.end(), field.All.begin(), field.All.end());
}

bool RuleMatcher::RunScan(Scan& scan, const std::string& sender, const std::string& subject,
                          uint8_t& delete_all) {
  candidates_.clear();
  AddCandidates(scan.Sender, sender);
  AddCandidates(scan.Subject, subject);
  std::sort(candidates_.begin(), candidates_.end());
  for (uint32_t candidate : candidates_) {
    Scan::Test& test = scan.Tests[candidate >> 1];
    const std::string& pattern =
        test.OnSender ? test.Entry->SenderPattern : test.Entry->SubjectPattern;
    const std::string& text = test.OnSender ? sender : subject;
    if ((candidate & kFoundBySet) != 0 && test.SetDecides) {
      // The expression occurs in the text, and none of its matches is
      // empty: the first one counts.
      ShowMatch(pattern, text);
    } else {
      if (test.Pattern == nullptr) test.Pattern = &Compiled(pattern);
      if (test.Pattern->Match(text) == 0) continue;
    }
    delete_all = test.Entry->DeleteAll;
    return true;
  }
  return false;
}

bool RuleMatcher::MatchPersonalRules(const std::string& sender, const std::string& subject,
                                     uint8_t& delete_all) {
  if (sender.empty() || sender.find(own_box_) != std::string::npos || subject.empty()) {
    ConsoleLine("Nicht Filtern: " + sender);
    return false;
  }
  return RunScan(*personal_, sender, subject, delete_all);
}

bool RuleMatcher::MatchGroupRules(const std::string& group, const std::string& sender,
                                  const std::string& subject, uint8_t& delete_all) {
  const std::string group_field = CutText(group, kGroupWidth);
  auto found = groups_.find(group_field);
  if (found == groups_.end()) {
    FilterRule rule;
    rule.SetUserName(user_field_);
    rule.SetGroup(group_field);
    const std::string start = CutText(table_.BuildKey(rule.data(), kRuleKey), kMaxKeyLength);
    std::vector<const Entry*> visited = Walk(start, kGroupPrefix);
    if (visited.empty()) return false;  // not kept: a file may name any number of groups
    found = groups_.emplace(group_field, BuildScan(visited, "GA", "GW")).first;
  }
  return RunScan(*found->second, sender, subject, delete_all);
}

}  // namespace wortsieb
