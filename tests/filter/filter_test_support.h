// Test support for the filter layer: a rule table held in memory behind
// the KeyedTable operations that filtering uses, with faults to inject,
// and a capture of the console protocol.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"
#include "store/keyed_table.h"
#include "support/console_capture.h"
#include "util/console.h"
#include "util/text.h"

namespace wortsieb::testing {

// The installation's key 1: user, group, sender and subject pattern.
inline KeyDescriptionSet InstallationKeys() {
  KeyDescriptionSet set;
  const std::string reason =
      ParseKeyLine("* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30", set.Keys[0]);
  if (!reason.empty()) std::abort();
  set.KeysDescribed = 1;
  return set;
}

// Index 1 and the records in memory. Searches behave as the engine's:
// LocateKey not exact finds the first key not below the key
// (kIsamNoKeyAtOrAfter past the end), FindNextKey the first key above it
// (kIsamNoKeyAfter).
class MemoryTable : public KeyedTable {
 public:
  explicit MemoryTable(const KeyDescriptionSet* keys)
      : KeyedTable("memory", kFilterRuleSize, keys) {}

  int32_t Add(const FilterRule& rule) {
    const int32_t ref = next_ref_++;
    records_[ref] = rule;
    index_[BuildKey(rule.data(), 1)] = ref;
    return ref;
  }
  // An index entry whose key need not be the record's own.
  void AddEntry(const std::string& key, const FilterRule& rule) {
    const int32_t ref = next_ref_++;
    records_[ref] = rule;
    index_[key] = ref;
  }

  std::set<int32_t> Unreadable;  // ReadRecord fails with kIsamDriveNotReady
  std::string FailingFrom;       // searches reaching this key fail with kIsamDamaged
  bool FailSearches = false;
  int Searches = 0;

  uint16_t Lock() override { return 0; }
  uint16_t Unlock() override { return 0; }

  uint16_t LocateKey(std::string& key, int /*key_number*/, bool exact, int32_t& ref) override {
    ++Searches;
    auto at = exact ? index_.find(key) : index_.lower_bound(key);
    return Answer(at, key, ref, exact ? kIsamKeyNotFound : kIsamNoKeyAtOrAfter);
  }
  uint16_t FindNextKey(std::string& key, int /*key_number*/, int32_t& ref) override {
    ++Searches;
    return Answer(index_.upper_bound(key), key, ref, kIsamNoKeyAfter);
  }
  uint16_t ReadRecord(void* record, int32_t ref) override {
    auto found = records_.find(ref);
    if (found == records_.end() || Unreadable.contains(ref)) return kIsamDriveNotReady;
    std::memcpy(record, found->second.data(), kFilterRuleSize);
    return 0;
  }

 private:
  uint16_t Answer(std::map<std::string, int32_t>::iterator at, std::string& key, int32_t& ref,
                  uint16_t not_found) {
    if (at == index_.end()) return not_found;
    if (FailSearches && at->first >= FailingFrom) return kIsamDamaged;
    key = at->first;
    ref = at->second;
    return 0;
  }

  std::map<std::string, int32_t> index_;
  std::map<int32_t, FilterRule> records_;
  int32_t next_ref_ = 1;
};

inline FilterRule MakeRule(const std::string& user, const std::string& group,
                           const std::string& sender, const std::string& subject,
                           const std::string& kind, uint8_t delete_all) {
  FilterRule rule;
  rule.SetUserName(user);
  rule.SetGroup(group);
  rule.SetSenderPattern(sender);
  rule.SetSubjectPattern(subject);
  rule.SetKind(kind);
  rule.SetDeleteAll(delete_all);
  rule.SetIsAdd(1);
  return rule;
}

}  // namespace wortsieb::testing
