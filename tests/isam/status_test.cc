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
      {0, 0},
      {kIsamFileNotFound, 1},
      {kIsamKeyNotFound, 1},
      {kIsamPastLastKey, 1},
      {kIsamMissLast, 1},  // not in the list: by its range
      {kIsamNoDataNoSave, 1},
      {kIsamPathNotFound, 2},
      {kIsamReadOnly, 2},
      {kIsamDriveNotReady, 2},
      {kIsamNoStationNumber, 2},
      {kIsamLockTimeout, 2},
      {kIsamForeignBusy1, 2},
      {kIsamForeignBusy2, 2},
      {kIsamOpenLockFailed, 2},
      {kIsamDialogBusy, 2},
      {kIsamForeignBusy3, 2},
      {kIsamSharedSystemError, 2},
      {kIsamReadLockFailed, 2},
      {kIsamAddRecordUndone, 3},
      {kIsamUndoneLast, 3},  // not in the list: by its range
      {kIsamTooFewBuffers, 4},
      {kIsamNotClosedProperly, 4},
      {kIsamSystemError, 4},
      {kIsamDamaged, 4},
      {10300, 4},  // not in the list, outside every range
      {10199, 4},  // not in the list, outside every range
      {kIsamTooManyFiles, 4},
      {kIsamNeedsWriteLock, 4},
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
  EXPECT_EQ(FindIsamError(kIsamUndoneFirst + 5), nullptr);
  EXPECT_EQ(ErrorClassOf(kIsamUndoneFirst + 5), 3);
  EXPECT_EQ(ErrorClassOf(kIsamLogWriteBase + 2), 4);
}

TEST(IsamStatusTest, FailAndResetSetBothValues) {
  EXPECT_FALSE(IsamCorrupt("here"));
  EXPECT_EQ(IsamSucceeded, 0);
  EXPECT_EQ(IsamError, kIsamDamaged);
  EXPECT_STREQ(LastCorruptionSite(), "here");
  IsamCorrupt("header", kIsamBadPageSize);
  EXPECT_EQ(IsamError, kIsamBadPageSize);
  ResetIsamStatus();
  EXPECT_EQ(IsamSucceeded, 1);
  EXPECT_EQ(IsamError, 0);
}

}  // namespace
}  // namespace wortsieb
