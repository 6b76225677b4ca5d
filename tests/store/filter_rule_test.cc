/*
 * Pins the byte layout of FilterRule, first by filling all fields at once and looking at the raw
 * bytes, then by setting single fields to texts that are too long, damaged or shorter than before.
 */
#include "store/filter_rule.h"

#include <gtest/gtest.h>

namespace wortsieb {
namespace {

TEST(FilterRule, FieldsAtTheirOffsets) {
  FilterRuleFields fields;
  fields.UserName = "HANS WURST";
  fields.Group = "ATARI.SOFT";
  fields.SenderPattern = "*@QX";
  fields.SubjectPattern = "WERBUNG";
  fields.Kind = "gw";
  fields.DeleteAll = 1;
  fields.IsAdd = 1;
  fields.LineLength = -2;
  FilterRule rule = FilterRule::FromFields(fields);
  const uint8_t* b = rule.Bytes;
  // A text is a length byte followed by its room: the name has its length at 4 and characters from
  // 5, and 30 of them fit before the group at 35.
  EXPECT_EQ(b[4], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 5), 10), "HANS WURST");
  EXPECT_EQ(b[35], 10);
  EXPECT_EQ(b[66], 4);
  EXPECT_EQ(b[117], 7);
  EXPECT_EQ(b[148], 2);
  EXPECT_EQ(b[149], 'g');
  EXPECT_EQ(b[151], 1);
  EXPECT_EQ(b[152], 1);
  // -2 is stored low byte first as FE FF FF FF in bytes 153 to 156.
  EXPECT_EQ(b[153], 0xFE);
  EXPECT_EQ(b[156], 0xFF);
  for (int i = 157; i < kFilterRuleSize; ++i) EXPECT_EQ(b[i], 0) << i;

  FilterRuleFields back = rule.Fields();
  EXPECT_EQ(back.UserName, fields.UserName);
  EXPECT_EQ(back.Kind, "gw");
  EXPECT_EQ(back.LineLength, -2);
}

TEST(FilterRule, LongTextsKeepTheirFirstCharactersAndDamageIsBounded) {
  FilterRule rule;
  rule.SetGroup(std::string(40, 'G'));
  rule.SetKind("PAX");
  EXPECT_EQ(rule.Group(), std::string(30, 'G'));
  EXPECT_EQ(rule.Kind(), "PA");
  EXPECT_EQ(rule.Bytes[66], 0) << "the next field is untouched";
  rule.Bytes[kKindOffset] = 200;  // damaged length byte
  EXPECT_EQ(rule.Kind().size(), 2u);
  rule.SetUserName("EVA");
  // "EVA" filled bytes 5 to 7, so the shorter name must clear byte 7.
  rule.SetUserName("AL");
  EXPECT_EQ(rule.UserName(), "AL");
  EXPECT_EQ(rule.Bytes[7], 0) << "no rest of the longer old name";
}

}  // namespace
}  // namespace wortsieb
