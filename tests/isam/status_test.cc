/*
 * Checks how error numbers map to classes 0 to 4 and how the global status reports them. A number
 * takes its class from the error list if it is there, otherwise from the range it falls in, and
 * class 4 is what remains. Each test sets the status before reading it, so none depends on what
 * another left.
 */
#include "isam/status.h"

#include <gtest/gtest.h>

#include "isam/error_numbers.h"

namespace wortsieb {
namespace {

TEST(ErrorClassTest, SortsEveryNumberIntoItsClass) {
  struct Case {
    uint16_t Error;
    uint16_t ErrorClass;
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
    EXPECT_EQ(ErrorClassOf(c.Error), c.ErrorClass) << c.Error;
    // The same number goes through the global status too, so the class by argument and the class
    // of the last error must agree.
    IsamFail(c.Error);
    EXPECT_EQ(ErrorClass(), c.ErrorClass) << c.Error;
  }
}

TEST(ErrorClassTest, ListIsOrderedAndEveryNameIsFound) {
  uint16_t previous = 0;
  for (const IsamErrorInfo& info : IsamErrorTable()) {
    // Starting from 0, strictly rising numbers also rule out duplicates and an entry for 0, which
    // means no error.
    EXPECT_GT(info.Number, previous);
    previous = info.Number;
    // Compares addresses, so the lookup must return the entry inside the table and not a copy.
    EXPECT_EQ(FindIsamError(info.Number), &info);
    EXPECT_EQ(ErrorClassOf(info.Number), info.ErrorClass);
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
  // The second argument replaces the default number, kIsamDamaged.
  IsamCorrupt("header", kIsamBadPageSize);
  EXPECT_EQ(IsamError, kIsamBadPageSize);
  ResetIsamStatus();
  EXPECT_EQ(IsamSucceeded, 1);
  EXPECT_EQ(IsamError, 0);
}

}  // namespace
}  // namespace wortsieb
