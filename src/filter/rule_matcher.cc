#include "filter/rule_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "filter/pattern.h"
#include "filter/pattern_syntax.h"
#include "filter/regexp.h"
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
// A set of all of one user's patterns; far above what 50-character
// patterns need, and the set falls back to single tests when exceeded.
constexpr int64_t kSetMaxMemory = 16 << 20;

// The options of the regular-expression module, so that the set rules out
// exactly the texts in which the module's own search finds nothing.
RE2::Options SetOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_max_mem(kSetMaxMemory);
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

bool SamePrefix(const std::string& a, const std::string& b, size_t length) {
  return a.compare(0, length, b, 0, length) == 0;
}

}  // namespace

struct RuleMatcher::Scan {
  struct Test {
    const RuleMatcher::Entry* Entry;
    bool OnSender;  // the pattern is tested against the sender
    int SetIndex;   // index in its set, -1 when the set refused it
  };
  std::vector<Test> Tests;
  std::unique_ptr<RE2::Set> SenderSet;
  std::unique_ptr<RE2::Set> SubjectSet;
  bool SenderSetUsable = false;
  bool SubjectSetUsable = false;
};

RuleMatcher::RuleMatcher(KeyedTable& table, const std::string& box_id, const std::string& user_name)
    : own_box_("@" + box_id),
      user_field_(CutText(UpperCase(user_name), kUserNameWidth)),
      table_(table) {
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

std::unique_ptr<RuleMatcher::Scan> RuleMatcher::BuildScan(const std::vector<const Entry*>& visited,
                                                          const char* sender_kind,
                                                          const char* subject_kind) const {
  auto scan = std::make_unique<Scan>();
  scan->SenderSet = std::make_unique<RE2::Set>(SetOptions(), RE2::UNANCHORED);
  scan->SubjectSet = std::make_unique<RE2::Set>(SetOptions(), RE2::UNANCHORED);
  for (const Entry* entry : visited) {
    if (!entry->Readable) continue;  // a record that could not be read is passed over
    Scan::Test test{entry, false, -1};
    if (entry->Kind == sender_kind) {
      test.OnSender = true;
      test.SetIndex = scan->SenderSet->Add(SetExpression(entry->SenderPattern), nullptr);
    } else if (entry->Kind == subject_kind) {
      test.SetIndex = scan->SubjectSet->Add(SetExpression(entry->SubjectPattern), nullptr);
    } else {
      continue;  // the other kinds are read and skipped
    }
    scan->Tests.push_back(test);
  }
  scan->SenderSetUsable = scan->SenderSet->Compile();
  scan->SubjectSetUsable = scan->SubjectSet->Compile();
  return scan;
}

bool RuleMatcher::RunScan(Scan& scan, const std::string& sender, const std::string& subject,
                          uint8_t& delete_all) {
  if (scan.Tests.empty()) return false;
  // Which set members occur anywhere in their text; a set that cannot
  // answer leaves every member a candidate.
  std::vector<bool>& sender_hit = sender_hit_;
  std::vector<bool>& subject_hit = subject_hit_;
  sender_hit.clear();
  subject_hit.clear();
  auto probe = [this](RE2::Set& set, bool usable, const std::string& text, std::vector<bool>& hit) {
    if (!usable) return false;
    hits_.clear();
    RE2::Set::ErrorInfo info{};
    // Most texts match no member: asking only whether any does is cheaper
    // than collecting the members, and stops at the first match.
    if (!set.Match(ModuleText(text), nullptr, &info)) return info.kind == RE2::Set::kNoError;
    if (!set.Match(ModuleText(text), &hits_, &info) && info.kind != RE2::Set::kNoError) {
      return false;
    }
    for (int i : hits_) {
      if (static_cast<size_t>(i) >= hit.size()) hit.resize(static_cast<size_t>(i) + 1, false);
      hit[static_cast<size_t>(i)] = true;
    }
    return true;
  };
  const bool sender_known = probe(*scan.SenderSet, scan.SenderSetUsable, sender, sender_hit);
  const bool subject_known = probe(*scan.SubjectSet, scan.SubjectSetUsable, subject, subject_hit);

  for (const Scan::Test& test : scan.Tests) {
    const bool known = test.OnSender ? sender_known : subject_known;
    if (known && test.SetIndex >= 0) {
      const std::vector<bool>& hit = test.OnSender ? sender_hit : subject_hit;
      const size_t i = static_cast<size_t>(test.SetIndex);
      if (i >= hit.size() || !hit[i]) continue;
    }
    const std::string& pattern =
        test.OnSender ? test.Entry->SenderPattern : test.Entry->SubjectPattern;
    if (MatchPattern(pattern, test.OnSender ? sender : subject) > 0) {
      delete_all = test.Entry->DeleteAll;
      return true;
    }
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
