#include "store/rule_cursor.h"

#include <utility>

#include "isam/error_numbers.h"
#include "isam/key_limits.h"
#include "store/filter_rule.h"
#include "store/key_successor.h"
#include "store/keyed_table.h"
#include "store/table_info.h"
#include "util/text.h"

namespace wortsieb {

RuleCursor RuleCursor::OfUser(KeyedTable& table, std::string_view user_name) {
  FilterRule rule;
  rule.SetUserName(CutText(UpperCase(user_name), kUserNameWidth));
  std::string start = CutText(table.BuildKey(rule.data(), kRuleKey), kMaxKeyLength);
  return RuleCursor(table, Range::kUserName, Step::kBehindKey, std::move(start),
                    std::string(rule.UserName()), 0);
}

RuleCursor RuleCursor::All(KeyedTable& table) {
  return RuleCursor(table, Range::kAll, Step::kBehindKey, std::string(), std::string(), 0);
}

RuleCursor RuleCursor::FirstOfEachUser(KeyedTable& table) {
  return RuleCursor(table, Range::kAll, Step::kBehindUser, std::string(), std::string(), 0);
}

RuleCursor RuleCursor::WithPrefix(KeyedTable& table, std::string start, size_t prefix_length,
                                  Step step) {
  return RuleCursor(table, Range::kPrefix, step, std::move(start), std::string(), prefix_length);
}

RuleCursor::RuleCursor(KeyedTable& table, Range range, Step step, std::string start,
                       std::string user_name, size_t prefix_length)
    : table_(table),
      range_(range),
      step_(step),
      start_(std::move(start)),
      user_name_(std::move(user_name)),
      prefix_length_(prefix_length),
      key_(start_) {
  table_.BeginReadRuns();
  in_runs_ = true;
  Locate();
}

RuleCursor::RuleCursor(RuleCursor&& other) noexcept
    : table_(other.table_),
      range_(other.range_),
      step_(other.step_),
      start_(std::move(other.start_)),
      user_name_(std::move(other.user_name_)),
      prefix_length_(other.prefix_length_),
      key_(std::move(other.key_)),
      ref_(other.ref_),
      data_records_(other.data_records_),
      search_error_(other.search_error_),
      error_(other.error_),
      at_rule_(other.at_rule_),
      ended_(other.ended_),
      in_runs_(other.in_runs_),
      runs_at_step_(other.runs_at_step_) {
  other.in_runs_ = false;
}

RuleCursor::~RuleCursor() { LeaveRuns(); }

void RuleCursor::LeaveRuns() {
  if (!in_runs_) return;
  in_runs_ = false;
  table_.EndReadRuns();
}

void RuleCursor::Locate() {
  const std::string searched = key_;
  search_error_ = table_.LocateKey(key_, kRuleKey, false, ref_);
  runs_at_step_ = table_.ReadRunsBegun();
  Settle(!(key_ < searched));
}

void RuleCursor::Next() {
  if (ended_) return;
  if (step_ != Step::kNextEntry) {
    const std::string from =
        step_ == Step::kBehindUser ? CutText(key_, kUserNameWidth) : std::string(key_);
    key_ = from;
    KeySuccessor(key_, 1, 255);
    // A key of characters 255 only has no key behind it: the step wraps to
    // a key below it, and the walk would start over for ever. It ends as
    // at the end of the index.
    if (!(from < key_)) {
      key_ = from;
      search_error_ = kIsamNoKeyAtOrAfter;
      at_rule_ = false;
      LeaveRuns();
      return;
    }
    Locate();
    return;
  }
  const std::string previous = key_;
  search_error_ = table_.FindNextKey(key_, kRuleKey, ref_);
  runs_at_step_ = table_.ReadRunsBegun();
  Settle(previous < key_);
}

void RuleCursor::Settle(bool increased) {
  at_rule_ = false;
  Judge(increased);
  // A walk that stands on no rule reads no more: its runs end here, not
  // only with the cursor.
  if (!at_rule_) LeaveRuns();
}

void RuleCursor::Judge(bool increased) {
  if (search_error_ != 0) {
    if (!IsSearchMiss(search_error_)) NoteError(search_error_);
    return;
  }
  if (!increased) {
    search_error_ = kIsamDamaged;
    NoteError(kIsamDamaged);
    return;
  }
  switch (range_) {
    case Range::kUserName:
      at_rule_ = Trim(std::string_view(key_).substr(0, kUserNameWidth)) == user_name_;
      break;
    case Range::kPrefix:
      at_rule_ = key_.compare(0, prefix_length_, start_, 0, prefix_length_) == 0;
      break;
    case Range::kAll: at_rule_ = true; break;
  }
}

bool RuleCursor::Read(FilterRule& rule) {
  const ReadOutcome first = ReadAt(rule);
  if (first != ReadOutcome::kOtherRule) return first == ReadOutcome::kRead;
  // Within one run nobody changed the table since the step: the index is
  // damaged.
  if (table_.ReadRunsBegun() == runs_at_step_) return Damaged();
  // Another copy may have removed the rule between the step's run and this
  // one. Its key is looked up again: gone, nothing is read and the walk
  // goes on behind it; stored again in another record, that one is read;
  // still leading to the same record, the index is damaged.
  std::string key = key_;
  int32_t ref = 0;
  const uint16_t error = table_.LocateKey(key, kRuleKey, true, ref);
  if (IsSearchMiss(error)) return false;
  if (error != 0) {
    NoteError(error);
    return false;
  }
  if (ref == ref_) return Damaged();
  ref_ = ref;
  const ReadOutcome second = ReadAt(rule);
  if (second == ReadOutcome::kOtherRule) return Damaged();
  return second == ReadOutcome::kRead;
}

RuleCursor::ReadOutcome RuleCursor::ReadAt(FilterRule& rule) {
  if (ref_ < 1 || ref_ > data_records_) {
    // The count of records grows while the walk runs when rules are
    // stored beside it; the one taken last may be behind.
    data_records_ = DataRecords();
    if (ref_ < 1 || ref_ > data_records_) return ReadOutcome::kOtherRule;
  }
  const uint16_t error = table_.ReadRecord(rule.data(), ref_);
  NoteError(error);
  if (error != 0) return ReadOutcome::kFailed;
  // The index entry must be the key of the rule it leads to, and the rule
  // one in use: an index of another table, or one whose references were
  // damaged, leads to rules of other keys or to free records.
  const std::string_view rule_key = table_.KeyOf(rule.data(), kRuleKey);
  if (rule.StatusWord() != 0 || rule_key.substr(0, kMaxKeyLength) != key_)
    return ReadOutcome::kOtherRule;
  return ReadOutcome::kRead;
}

bool RuleCursor::Damaged() {
  search_error_ = kIsamDamaged;
  NoteError(kIsamDamaged);
  at_rule_ = false;
  ended_ = true;
  LeaveRuns();
  return false;
}

int32_t RuleCursor::DataRecords() {
  TableInfo info;
  table_.GetTableInfo(info);
  const int32_t records = TableInfoField(info, kTableInfoFileLength);
  // A table without an open file tells no length (a table kept elsewhere
  // than in an indexed file): its references are its own to check.
  return records > 0 ? records - 1 : INT32_MAX;
}

void RuleCursor::NoteError(uint16_t error) {
  if (error_ == 0) error_ = error;
}

}  // namespace wortsieb
