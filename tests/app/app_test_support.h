// Rules for tests of the built program: written into the box's rule table
// by this test process through the store's KeyedTable, with the engine
// started and stopped around it, so that a test can hold any rule, also
// one that no mail command would store.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isam/isam.h"
#include "scan_box.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"
#include "store/keyed_table.h"
#include "util/cp437.h"

namespace wortsieb::testing {

struct RuleSpec {
  std::string User, Group, Sender, Subject, Kind;
  uint8_t DeleteAll = 1;
  int32_t LineLength = 0;
};

inline FilterRule RuleOf(const RuleSpec& wanted) {
  FilterRule rule;
  rule.SetUserName(Cp437(wanted.User));
  rule.SetGroup(Cp437(wanted.Group));
  rule.SetSenderPattern(Cp437(wanted.Sender));
  rule.SetSubjectPattern(Cp437(wanted.Subject));
  rule.SetKind(wanted.Kind);
  rule.SetDeleteAll(wanted.DeleteAll);
  rule.SetIsAdd(1);
  rule.SetLineLength(wanted.LineLength);
  return rule;
}

// Opens the box's table in this process while the object lives.
class BoxTable {
 public:
  explicit BoxTable(const ScanBox& box) {
    StartEngine(0, kMinimumPoolRequest);
    EXPECT_TRUE(IsamSucceeded) << "engine start " << IsamError;
    EXPECT_EQ(ReadKeyFile(box.Path("wortsieb.KEY"), keys_), "");
    table_ = std::make_unique<KeyedTable>(box.Path("wortsieb"), kFilterRuleSize, &keys_);
    table_->OpenTable();
    EXPECT_EQ(table_->LastError, 0);
  }
  ~BoxTable() {
    table_->CloseTable();
    table_.reset();
    StopEngine();
  }
  BoxTable(const BoxTable&) = delete;
  BoxTable& operator=(const BoxTable&) = delete;

  void Store(const RuleSpec& wanted) {
    FilterRule rule = RuleOf(wanted);
    uint16_t error = table_->StoreRecord(rule.data());
    EXPECT_EQ(error, 0) << wanted.User << " " << wanted.Sender << wanted.Subject;
  }

  KeyedTable& Table() { return *table_; }

 private:
  KeyDescriptionSet keys_;
  std::unique_ptr<KeyedTable> table_;
};

inline void StoreRules(const ScanBox& box, const std::vector<RuleSpec>& rules) {
  BoxTable table(box);
  for (const RuleSpec& rule : rules) table.Store(rule);
}

// Damages the box's index of key 1: its root page claims no items, which
// every search of that index meets (the table still opens).
inline void DamageRuleIndex(const ScanBox& box) {
  std::string ix = box.Read("wortsieb.IX");
  auto int32_at = [&ix](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(ix.at(at + i));
    return static_cast<int32_t>(value);
  };
  const size_t page = static_cast<size_t>(int32_at(16)) * static_cast<size_t>(int32_at(12));
  ASSERT_GT(page, 0u);
  ix.at(page) = 0;
  ix.at(page + 1) = 0;
  box.Write("wortsieb.IX", ix);
}

// The line of an action whose rules could not be read, as UTF-8: of one
// user, or of the whole table when user is empty. number: the error.
inline std::string UnreadableLine(const std::string& user, const std::string& number) {
  return (user.empty() ? std::string("Filter") : "Filter für \"" + user + "\"") +
         " konnten nicht gelesen werden! Isamerror: " + number;
}

// The console lines behind the banner, the date line, the echo of the
// arguments and the configuration's line (a box without .CFG), as UTF-8;
// the final empty line included.
inline std::vector<std::string> ActionOutput(const std::string& out) {
  std::vector<std::string> lines = CrLfLines(out);
  std::vector<std::string> rest;
  if (lines.size() < 5 || lines[4].find("wortsieb.CFG nicht gefunden!") == std::string::npos) {
    ADD_FAILURE() << "no configuration line in:\n" << out;
    return rest;
  }
  for (size_t i = 5; i < lines.size(); ++i) rest.push_back(Utf8FromCp437(lines[i]));
  return rest;
}

// Lines of UTF-8 text as the program's bytes, each ended with CR LF.
inline std::string Cp437Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += Cp437(line) + "\r\n";
  return bytes;
}

}  // namespace wortsieb::testing
