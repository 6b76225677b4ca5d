#include "isam/status.h"

#include <gtest/gtest.h>

#include "isam/error_numbers.h"

namespace wortsieb {
namespace {

TEST(ErrorClassTest, SortsEveryNumberIntoItsClass) {
  struct Case {
    uint16_t error;
    uint16_t error_class;
  };
  const Case cases[] = {
      {0, 0},     {9903, 1},  {10200, 1}, {10250, 1}, {10299, 1}, {10410, 1},  {9900, 2},
      {10065, 2}, {10110, 2}, {10306, 2}, {10330, 2}, {10332, 2}, {10335, 2},  {10355, 2},
      {10360, 2}, {10390, 2}, {10397, 2}, {10399, 2}, {10001, 3}, {10009, 3},  {10000, 4},
      {10010, 4}, {10140, 4}, {10170, 4}, {10300, 4}, {10199, 4}, {9901, 4},   {10398, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorClassOf(c.error), c.error_class) << c.error;
    IsamFail(c.error);
    EXPECT_EQ(ErrorClass(), c.error_class) << c.error;
  }
}

TEST(ErrorClassTest, ListIsOrderedAndEveryNameIsFound) {
  uint16_t previous = 0;
  for (const IsamErrorInfo& info : IsamErrorTable()) {
    EXPECT_GT(info.number, previous);
    previous = info.number;
    EXPECT_EQ(FindIsamError(info.number), &info);
    EXPECT_EQ(ErrorClassOf(info.number), info.error_class);
  }
  EXPECT_EQ(FindIsamError(10001 + 5), nullptr);
  EXPECT_EQ(ErrorClassOf(10001 + 5), 3);
  EXPECT_EQ(ErrorClassOf(kIsamLogWriteBase + 2), 4);
}

TEST(IsamStatusTest, FailAndResetSetBothValues) {
  EXPECT_FALSE(IsamCorrupt("here"));
  EXPECT_EQ(IsamSucceeded, 0);
  EXPECT_EQ(IsamError, 10170);
  EXPECT_STREQ(LastCorruptionSite(), "here");
  IsamCorrupt("header", 10120);
  EXPECT_EQ(IsamError, 10120);
  ResetIsamStatus();
  EXPECT_EQ(IsamSucceeded, 1);
  EXPECT_EQ(IsamError, 0);
}

}  // namespace
}  // namespace wortsieb
