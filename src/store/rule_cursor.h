// RuleCursor: one walk over filter rules in the order of key 1, one table
// search per step. The walk stands on a rule while the last search found a
// key inside the walk's range; it ends at the first key outside the range,
// at the end of the index, at a table error, and at a key that does not lie
// behind the key searched from: a sound index never answers that, a
// damaged one could, and the walk would then repeat for ever.
//
// Three ways to step on:
// - behind the key (KeySuccessor of the key, then LocateKey not exact):
//   the walk of the administration, the mail commands and filtering; it
//   passes over a key that only extends the current one;
// - behind the user (the same from the key's user name, its first 30
//   characters): the first rule of each user in turn;
// - to the next entry (FindNextKey): every index entry of the range in
//   turn, for a caller that replays walks from several starts on a copy.
//
// Error() tells a walk that ended at the end of its rules (0) from one
// that a failure ended or that met a failure on its way: the first error
// of a search or of a Read, kIsamDamaged for a key that did not increase
// and for an index entry that does not lead to a rule of its key.
// A search that finds nothing (a search miss) is no error. The cursor
// prints nothing and calls each table operation once per step.
//
// While the walk is on (from the first search until the walk ends or the
// cursor goes), the table reads in runs (KeyedTable::BeginReadRuns): one
// read lock for a run of steps, renewed after a few milliseconds, so that
// a copy that changes the table waits no longer than for one run. A rule
// that another copy removed or added between two runs is passed or met
// as the next step's search finds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wortsieb {

class KeyedTable;
struct FilterRule;

// The key whose order the walks follow: user, group, sender, subject.
inline constexpr int kRuleKey = 1;

class RuleCursor {
 public:
  enum class Step { kBehindKey, kBehindUser, kNextEntry };

  // The rules of one user, behind-key steps: from the key of a rule that
  // holds only the name (upper-cased, cut to 30 characters), while Trim of
  // the key's first 30 characters equals that name.
  static RuleCursor OfUser(KeyedTable& table, std::string_view user_name);

  // Every rule of the table, behind-key steps, from the first key.
  static RuleCursor All(KeyedTable& table);

  // The first rule of every user, behind-user steps, from the first key.
  static RuleCursor FirstOfEachUser(KeyedTable& table);

  // The entries from the first key not below start while the key's first
  // prefix_length characters equal those of start.
  static RuleCursor WithPrefix(KeyedTable& table, std::string start, size_t prefix_length,
                               Step step);

  RuleCursor(const RuleCursor&) = delete;
  RuleCursor& operator=(const RuleCursor&) = delete;
  RuleCursor(RuleCursor&& other) noexcept;
  RuleCursor& operator=(RuleCursor&&) = delete;
  ~RuleCursor();

  // On a rule of the walk.
  bool AtRule() const { return at_rule_; }
  // The last search found a key, inside the range or not.
  bool FoundKey() const { return search_error_ == 0; }
  // The key of the current rule as the index holds it, and its record.
  const std::string& Key() const { return key_; }
  int32_t Ref() const { return ref_; }

  // Steps to the next rule of the walk (while AtRule, and after a Read
  // that found the index damaged, where it stays off the rules).
  void Next();

  // ReadRecord of the current rule into rule; false when it failed (the
  // buffer then holds what the table left in it). A reference outside the
  // data file's records, or a record that is free or whose key 1 is not
  // the index's key, is kIsamDamaged and ends the walk, unless a read run
  // ended since the step: then the cursor asks the index again for the
  // key. When another copy removed the rule meanwhile, Read is false
  // without an error (Next goes on behind it); when it stored the rule
  // again elsewhere, that record is read.
  bool Read(FilterRule& rule);

  // The first failure of the walk (see above), 0 when there was none.
  uint16_t Error() const { return error_; }

 private:
  enum class Range { kUserName, kPrefix, kAll };

  RuleCursor(KeyedTable& table, Range range, Step step, std::string start, std::string user_name,
             size_t prefix_length);

  enum class ReadOutcome { kRead, kFailed, kOtherRule };
  // ReadRecord of ref_ and the checks of Read; kOtherRule when the record
  // is not the rule of key_ (or lies outside the data file).
  ReadOutcome ReadAt(FilterRule& rule);
  // LocateKey not exact from key_; the answer must not lie below key_.
  void Locate();
  // Sets at_rule_ from the search's outcome and the range (Judge), and
  // ends the walk's runs when it stands on no rule.
  void Settle(bool increased);
  void Judge(bool increased);
  void NoteError(uint16_t error);
  // The walk is over: the table's runs end unless another walk reads.
  void LeaveRuns();
  // Ends the walk at a damaged index: false.
  bool Damaged();
  // The data records of the table (its file length in records less the
  // header's); INT32_MAX when it tells no length.
  int32_t DataRecords();

  KeyedTable& table_;
  Range range_;
  Step step_;
  std::string start_;      // the key the walk began at
  std::string user_name_;  // kUserName: the name as the rule field holds it
  size_t prefix_length_ = 0;
  std::string key_;
  int32_t ref_ = 0;
  int32_t data_records_ = 0;  // taken when a reference lies beyond it
  uint16_t search_error_ = 0;
  uint16_t error_ = 0;
  bool at_rule_ = false;
  bool ended_ = false;         // by Damaged: Next searches no more
  bool in_runs_ = false;       // BeginReadRuns of the table not yet ended
  uint32_t runs_at_step_ = 0;  // the table's ReadRunsBegun after the last search
};

}  // namespace wortsieb
