// RuleMatcher: the rule scans of filtering for one user. It answers, per
// message, whether one of the user's rules catches it and with which
// DeleteAll, with the outcome of walking the user's rules in the order of
// key 1 (LocateKey, ReadRecord, KeySuccessor) and matching each rule's
// pattern until the first match longer than 0: the same rule decides, the
// same "Match: " line is printed, and a table error ends a scan as if no
// rule had matched. ReadError tells whether the table failed while the
// rules were read, so that a caller need not act on such an answer.
//
// To do this once per message without a table walk per message, the
// matcher reads every index entry of the user (all keys that share the
// user's first 30 key characters) once, at construction, and replays the
// walk on that sorted copy: the replay visits exactly the entries the
// table walk would visit, because the user's keys lie together in key
// order and the copy holds all of them.
//
// The patterns of all the user's rules are compiled once per run, per
// message field, each distinct expression once: those of the plain form
// (text joined by ".*", LiteralPatterns) into one keyword pass, the others
// into sets (RE2::Set), which pass over a text only when it holds a piece
// that every match of their expressions holds (RequiredPiece), where each
// has one. One pass over a text names every expression that occurs in it,
// and only the rules of those expressions are tried, in walk order, since
// a pattern that does not occur cannot match. Each field keeps what the
// passes found for the last texts while texts come back often enough. A plain
// expression always matches with at least one character. A rule whose expression
// never matches empty (EveryMatchIsNonEmpty) is decided by that alone;
// any other is decided by its pattern compiled once for the run
// (CompiledPattern, kept with the entry and shared by the rules of the
// same pattern), exactly as MatchPattern decides it. The "Match: " line
// is MatchPattern's in either case.
//
// Each set is held to set_memory bytes, whatever the number of messages;
// patterns too many for one set are spread over several. Where a set
// cannot answer (a search ran out of memory, or an expression compiles in
// no set), and for a text with a line feed, which the keyword pass leaves
// to the module, the rules concerned are each tried with their own pattern.
//
// The copy reflects the table as it was when the matcher was built; a rule
// that another copy of the program stores during this run takes effect on
// the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace wortsieb {

class CompiledPattern;
class KeyedTable;

class RuleMatcher {
 public:
  // The memory of one set of patterns, whatever the number of messages:
  // room for the program of a few thousand patterns (the set counts 64
  // bytes per instruction at compiling) and for the states its searches
  // build, which for 5000 rules of names, boxes and subjects settle at
  // about 4 MB. With less, the set keeps dropping its states and
  // building them again, several times slower.
  static constexpr int64_t kSetMemory = int64_t{8} << 20;

  // Reads the user's index entries and rules; box_id is the own box as
  // given on the command line (at most 20 characters).
  RuleMatcher(KeyedTable& table, const std::string& box_id, const std::string& user_name,
              int64_t set_memory = kSetMemory);
  ~RuleMatcher();
  RuleMatcher(const RuleMatcher&) = delete;
  RuleMatcher& operator=(const RuleMatcher&) = delete;

  // Personal mail: never caught when sender is empty, contains "@" + box,
  // or subject is empty ("Nicht Filtern: " + sender); otherwise the first
  // "PA" rule matching sender or "PW" rule matching subject decides.
  bool MatchPersonalRules(const std::string& sender, const std::string& subject,
                          uint8_t& delete_all);

  // Group mail of group (upper case, blank-free): the first "GA" or "GW"
  // rule of that group, whoever sent the message.
  bool MatchGroupRules(const std::string& group, const std::string& sender,
                       const std::string& subject, uint8_t& delete_all);

  // How many index entries of the user were read, and how many sets hold
  // their patterns (for tests).
  size_t EntryCount() const { return entries_.size(); }
  size_t SetCount() const;

  // The first table error met while reading the user's rules (the lock, a
  // search, a record, kIsamDamaged for a damaged index); 0 when every rule
  // was read. The matcher then answers as the walk of the table would have.
  uint16_t ReadError() const { return read_error_; }

 private:
  struct Entry {
    std::string Key;        // key 1 as the index holds it
    bool Readable = false;  // ReadRecord succeeded
    std::string Kind;       // UpperCase of the rule's Kind
    std::string SenderPattern;
    std::string SubjectPattern;
    uint8_t DeleteAll = 0;
    // What the matcher keeps with a rule of a tested kind.
    bool OnSender = false;                // "PA" or "GA": the pattern is tested against the sender
    bool SetDecides = false;              // a match that the set finds is never empty
    bool Refused = false;                 // no set holds the expression
    CompiledPattern* Compiled = nullptr;  // when the rule first needs it
    const std::string& Pattern() const { return OnSender ? SenderPattern : SubjectPattern; }
  };

  // The patterns of all the user's rules of one message field, in sets.
  struct FieldSet;
  // The rules that one scan tests.
  struct Scan;

  void ReadEntries();
  void BuildFieldSets();
  // The entries a table walk from start visits while its first
  // prefix_length characters equal those of start.
  std::vector<const Entry*> Walk(const std::string& start, size_t prefix_length) const;
  std::unique_ptr<Scan> BuildScan(const std::vector<const Entry*>& visited, const char* sender_kind,
                                  const char* subject_kind) const;
  bool RunScan(const Scan& scan, const std::string& sender, const std::string& subject,
               uint8_t& delete_all);
  // Adds to candidates_ the scan's tests of the field that may match text.
  void AddCandidates(FieldSet& field, const Scan& scan, const std::vector<uint32_t>& tests,
                     const std::vector<uint32_t>& refused, const std::string& text);
  // The pattern compiled for every rule that holds it.
  CompiledPattern& Compiled(const std::string& pattern);

  std::string own_box_;         // "@" + the own box
  std::string user_field_;      // the rule's UserName: upper case, at most 30
  std::string user_prefix_;     // the first 30 characters of the user's start key
  std::string personal_start_;  // BuildKey of a rule that holds only the user name
  std::vector<Entry> entries_;  // in key order
  std::unique_ptr<FieldSet> sender_set_, subject_set_;
  std::unique_ptr<Scan> personal_;
  std::map<std::string, std::unique_ptr<Scan>> groups_;  // by the group field (30)
  std::set<std::string> groups_without_rules_;
  std::unordered_map<std::string, std::unique_ptr<CompiledPattern>> compiled_;  // by pattern
  KeyedTable& table_;
  int64_t set_memory_;
  uint16_t read_error_ = 0;
  // Room kept from message to message.
  std::vector<int> hits_;
  std::vector<uint32_t> candidates_;
  std::vector<const std::vector<uint32_t>*> found_;
  std::string group_cut_;
  std::string line_;  // a console line
};

}  // namespace wortsieb
