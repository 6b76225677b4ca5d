// A running engine, a scratch directory and the key descriptions of the
// filter table (key 1 as in the program's .KEY file, key 2 over the rule
// kind, which may repeat) for the keyed-table tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "isam/isam.h"
#include "store/filter_rule.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"
#include "store/keyed_table.h"
#include "support/scratch_dir.h"

namespace wortsieb {

inline const char kKeyLine1[] = "* 1 0 4   0 31 1 30   31 31 1 30   62 51 1 50   113 31 1 30";
inline const char kKeyLine2[] = "* 2 0 1   144 3 1 0";

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EngineRunning()) StopEngine();
    StartEngine(0, 0);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(ParseKeyLine(kKeyLine1, keys_.Keys[0]), "");
    EXPECT_EQ(ParseKeyLine(kKeyLine2, keys_.Keys[1]), "");
    keys_.KeysDescribed = 2;
  }
  void TearDown() override {
    table_.reset();
    CloseAllIndexedFiles();
    StopEngine();
  }

  std::string Base() const { return scratch_.Path("WORTSIEB"); }

  // The filter table, opened (created on the first open).
  KeyedTable& Open() {
    table_ = std::make_unique<KeyedTable>(Base(), kFilterRuleSize, &keys_);
    table_->OpenTable();
    EXPECT_EQ(table_->LastError, 0);
    return *table_;
  }

  static FilterRule Rule(const char* user, const char* group, const char* sender,
                         const char* kind = "PA") {
    FilterRule rule;
    rule.SetUserName(user);
    rule.SetGroup(group);
    rule.SetSenderPattern(sender);
    rule.SetSubjectPattern("");
    rule.SetKind(kind);
    return rule;
  }

  testing::ScratchDir scratch_{"ws_table"};
  KeyDescriptionSet keys_;
  std::unique_ptr<KeyedTable> table_;
};

}  // namespace wortsieb
