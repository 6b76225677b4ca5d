/*
 * Checks how error numbers are sorted into classes and how the global status values change on
 * failure and reset. A number's class comes from its entry in the error list or, without an entry,
 * from the range it falls in. The tests ask both for a given number and for the one the last
 * failure stored.
 */
#include "isam/status.h"

#include <gtest/gtest.h>

#include "isam/error_numbers.h"

namespace wortsieb {
namespace {

TEST(ErrorClassTest, SortsEveryNumberIntoItsClass) {
  struct Case {
    uint16_t Error;
    IsamErrorClass ErrorClass;
  };
  const Case cases[] = {
      {0, kErrorClassNone},
      {kIsamFileNotFound, kErrorClassNotFound},
      {kIsamKeyNotFound, kErrorClassNotFound},
      {kIsamPastLastKey, kErrorClassNotFound},
      {kIsamMissLast, kErrorClassNotFound},  // not in the list: by its range
      {kIsamNoDataNoSave, kErrorClassNotFound},
      {kIsamPathNotFound, kErrorClassBusy},
      {kIsamReadOnly, kErrorClassBusy},
      {kIsamDriveNotReady, kErrorClassBusy},
      {kIsamNoStationNumber, kErrorClassBusy},
      {kIsamLockTimeout, kErrorClassBusy},
      {kIsamForeignBusy1, kErrorClassBusy},
      {kIsamForeignBusy2, kErrorClassBusy},
      {kIsamOpenLockFailed, kErrorClassBusy},
      {kIsamDialogBusy, kErrorClassBusy},
      {kIsamForeignBusy3, kErrorClassBusy},
      {kIsamSharedSystemError, kErrorClassBusy},
      {kIsamReadLockFailed, kErrorClassBusy},
      {kIsamAddRecordUndone, kErrorClassUndone},
      {kIsamUndoneLast, kErrorClassUndone},  // not in the list: by its range
      {kIsamTooFewBuffers, kErrorClassOther},
      {kIsamNotClosedProperly, kErrorClassOther},
      {kIsamSystemError, kErrorClassOther},
      {kIsamDamaged, kErrorClassOther},
      {10300, kErrorClassOther},  // not in the list, outside every range
      {10199, kErrorClassOther},  // not in the list, outside every range
      {kIsamTooManyFiles, kErrorClassOther},
      {kIsamNeedsWriteLock, kErrorClassOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorClassOf(c.Error), c.ErrorClass) << c.Error;
    // Storing the number as the current failure lets the call without an argument be compared with
    // the one that takes it.
    IsamFail(c.Error);
    EXPECT_EQ(ErrorClass(), c.ErrorClass) << c.Error;
  }
}

TEST(ErrorClassTest, ListIsOrderedAndEveryNameIsFound) {
  uint16_t previous = 0;
  for (const IsamErrorInfo& info : IsamErrorTable()) {
    // Strictly ascending from above 0, so the list holds neither duplicates nor 0, the number for
    // no error.
    EXPECT_GT(info.Number, previous);
    previous = info.Number;
    // Compares addresses: the search must return the list's own entry, not an equal one.
    EXPECT_EQ(FindIsamError(info.Number), &info);
    EXPECT_EQ(ErrorClassOf(info.Number), info.ErrorClass);
  }
  // A number without an entry is still classed by its range.
  EXPECT_EQ(FindIsamError(kIsamUndoneFirst + 5), nullptr);
  EXPECT_EQ(ErrorClassOf(kIsamUndoneFirst + 5), kErrorClassUndone);
  EXPECT_EQ(ErrorClassOf(kIsamLogWriteBase + 2), kErrorClassOther);
}

TEST(IsamStatusTest, FailAndResetSetBothValues) {
  // Returns false, so a caller can report damage and fail in one statement. Without a second
  // argument the number is kIsamDamaged.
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
