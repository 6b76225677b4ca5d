#include "store/table_maintenance.h"

#include <gtest/gtest.h>

#include <cstring>

#include "isam/isam.h"
#include "store/table_info.h"
#include "table_fixture.h"

namespace wortsieb {
namespace {

int32_t Int32At(const TableInfo& info, int offset) {
  int32_t v = 0;
  std::memcpy(&v, info.Bytes + offset, 4);
  return v;
}

TEST_F(TableTest, ReorganizeLeavesTheTableAsItIs) {
  KeyedTable& table = Open();
  FilterRule rule = Rule("HANS", "", "X");
  uint16_t error = 1;
  table.InsertRecord(&rule, error);
  ASSERT_EQ(error, 0);
  table.Reorganize();
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(CurrentTable, &table);
  EXPECT_TRUE(IsIndexedFileOpen(table.Handle));
  EXPECT_EQ(UsedRecords(table.Handle), 1);
}

TEST_F(TableTest, TableInfoOfAnOpenTable) {
  KeyedTable& table = Open();
  FilterRule a = Rule("HANS", "", "X");
  FilterRule b = Rule("EVA", "", "Y");
  uint16_t error = 1;
  table.InsertRecord(&a, error);
  table.InsertRecord(&b, error);
  TableInfo info;
  table.GetTableInfo(info);
  EXPECT_GT(info.Bytes[0], 0);
  EXPECT_LE(info.Bytes[0], 64);
  EXPECT_EQ(Int32At(info, 65), 2);
  EXPECT_EQ(Int32At(info, 69), 2);
  EXPECT_EQ(Int32At(info, 73), 0);
  EXPECT_EQ(Int32At(info, 77), 2);
  EXPECT_EQ(Int32At(info, 81), 2);
  EXPECT_EQ(Int32At(info, 97), kFilterRuleSize);
  EXPECT_EQ(info.Bytes[102], 0);

  table.CloseTable();
  table.GetTableInfo(info);
  for (uint8_t byte : info.Bytes) EXPECT_EQ(byte, 0);
}

TEST_F(TableTest, ConvertRecordGrowsShrinksAndDropsFreeRecords) {
  KeyedTable table(Base(), 8, &keys_);
  uint8_t old_record[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t converted[8];
  std::memset(converted, 0xEE, sizeof converted);
  EXPECT_TRUE(table.ConvertRecord(old_record, converted, 12));
  EXPECT_EQ(std::memcmp(converted, old_record, 8), 0);
  EXPECT_TRUE(table.ConvertRecord(old_record, converted, 6));
  const uint8_t grown[8] = {0, 0, 0, 0, 1, 2, 0, 0};
  EXPECT_EQ(std::memcmp(converted, grown, 8), 0);
  old_record[0] = 5;   // a free record
  EXPECT_FALSE(table.ConvertRecord(old_record, converted, 12));
}

}  // namespace
}  // namespace wortsieb
