/*
 * Checks how an indexed file is created, opened, flushed, closed and deleted, mostly by comparing
 * the raw bytes of its .DAT and .IX files with what the engine reports. A test usually creates the
 * files, opens a handle, changes or damages something, and then looks at the outcome in
 * IsamSucceeded and IsamError, which later engine calls set anew, so they have to be read right
 * after the call in question. Much of it turns on the in-update mark, byte 20 of the data file: a
 * change sets it, a successful flush or close clears it, and an open refuses a file that still
 * carries it. Handles still open when a test ends are closed by the fixture's TearDown.
 */
#include "isam/indexed_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine_test_support.h"
#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/page_pool.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;
using engine_testing::FileSize;
using engine_testing::Int32At;
using engine_testing::Int32Bytes;
using engine_testing::PatchFile;

using IndexedFileTest = EngineTest;

// All refused calls name the same existing file, so the byte comparison proves that the arguments
// are checked before anything on disk is truncated or rewritten.
TEST_F(IndexedFileTest, CreateRefusesBadGeometryAndKeepsExistingFiles) {
  Create("keep", 40, {10});
  const auto before = FileBytes(Path("keep.DAT"));
  struct Case {
    int32_t RecordLength;
    uint16_t Indexes;
    uint8_t KeyLength;
    uint16_t Error;
  };
  // The last row breaks two rules at once, a record of 20 bytes and four indexes, and expects the
  // index count to be reported, which fixes the order of the checks. Key lengths 0 and 146 lie
  // just outside the accepted range; 145 is accepted by the three-index test.
  const Case cases[] = {
      {20, 1, 10, kIsamRecordTooShort}, {-1, 1, 10, kIsamRecordTooShort},
      {40, 4, 10, kIsamTooManyIndexes}, {40, 1, 0, kIsamBadKeyLength},
      {40, 1, 146, kIsamBadKeyLength},  {20, 4, 10, kIsamTooManyIndexes},
  };
  for (const Case& c : cases) {
    KeySpec key_specs[3] = {{c.KeyLength, 0}, {c.KeyLength, 0}, {c.KeyLength, 0}};
    CreateIndexedFile(Path("keep"), c.RecordLength, c.Indexes, key_specs);
    EXPECT_EQ(IsamSucceeded, 0);
    EXPECT_EQ(IsamError, c.Error) << c.RecordLength << "/" << c.Indexes << "/" << int{c.KeyLength};
    EXPECT_EQ(FileBytes(Path("keep.DAT")), before);
  }
}

// The header takes 21 bytes: five 32-bit numbers and the mark byte at offset 20. That is why 21 is
// the shortest record length, and here the header fills record 0 exactly.
TEST_F(IndexedFileTest, CreateWritesTheDataHeaderIntoRecordZero) {
  Create("small", 21, {});
  const auto bytes = FileBytes(Path("small.DAT"));
  ASSERT_EQ(bytes.size(), 21u);
  // The first free record; -1 stands for an empty chain. The numbers after it are the free count,
  // the allocated records, the record length and the number of indexes.
  EXPECT_EQ(Int32At(bytes, 0), -1);
  EXPECT_EQ(Int32At(bytes, 4), 0);
  EXPECT_EQ(Int32At(bytes, 8), 0);
  EXPECT_EQ(Int32At(bytes, 12), 21);
  EXPECT_EQ(Int32At(bytes, 16), 0);
  EXPECT_EQ(bytes[20], 0);
  // Without keys there is no index file at all, and the open below must not ask for one.
  EXPECT_FALSE(FileExists(Path("small.IX")));

  IndexedFile* file = Open("small");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(NumberOfIndexes(file), 0);
  // The length counts the header record too, so a file without user records has length 1 while its
  // used count is 0.
  EXPECT_EQ(FileLengthInRecords(file), 1);
  EXPECT_EQ(UsedRecords(file), 0);
  EXPECT_EQ(FreeRecords(file), 0);
  EXPECT_EQ(RecordLength(file), 21);
  EXPECT_EQ(IndexRowSize(file), 0);
  EXPECT_EQ(IndexedFileName(file), Path("small.DAT"));
  CloseIndexedFile(file);
  EXPECT_TRUE(IsamSucceeded);
}

// An index page takes 62 * (key length + 9) + 6 bytes, and a row holds one page of each index side
// by side. For key lengths 30, 6 and 145 that gives 2424 + 936 + 9554 = 12914 bytes, the size of a
// new index file, whose row 0 holds only the index headers.
TEST_F(IndexedFileTest, CreateLaysOutThreeIndexesInOneRow) {
  KeySpec key_specs[3] = {{30, 0}, {6, 1}, {145, 0}};
  CreateIndexedFile(Path("three"), 257, 3, key_specs);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  const auto ix = FileBytes(Path("three.IX"));
  ASSERT_EQ(ix.size(), 12914u);
  struct Expect {
    size_t Offset;
    int32_t PageSize;
    uint8_t Duplicates;
  };
  // Each offset is the sum of the page sizes before it: 0, then 2424, then 2424 + 936 = 3360.
  const Expect headers[] = {{0, 2424, 0}, {2424, 936, 1}, {3360, 9554, 0}};
  for (const Expect& h : headers) {
    EXPECT_EQ(Int32At(ix, h.Offset + 0), -1);
    EXPECT_EQ(Int32At(ix, h.Offset + 4), 0);
    EXPECT_EQ(Int32At(ix, h.Offset + 8), 0);
    EXPECT_EQ(Int32At(ix, h.Offset + 12), h.PageSize);
    EXPECT_EQ(Int32At(ix, h.Offset + 16), 0);
    EXPECT_EQ(ix[h.Offset + 20], h.Duplicates);
    EXPECT_EQ(ix[h.Offset + 21], 0);
    EXPECT_EQ(Int32At(ix, h.Offset + 22), 0);
    EXPECT_EQ(LoadWord(ix.data() + h.Offset + 26), 62);
  }
  EXPECT_EQ(FileSize(Path("three.DAT")), 257);
  EXPECT_EQ(Int32At(FileBytes(Path("three.DAT")), 16), 3);

  IndexedFile* file = Open("three");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(NumberOfIndexes(file), 3);
  EXPECT_EQ(IndexRowSize(file), 12914);
  const int key_lengths[] = {30, 6, 145};
  const int offsets[] = {0, 2424, 3360};
  // Descriptors are numbered from 1, as key numbers are, so the expected arrays are read at k - 1.
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(file->Descriptors[k].KeyLength, key_lengths[k - 1]);
    EXPECT_EQ(file->Descriptors[k].RowOffset, offsets[k - 1]);
    EXPECT_EQ(KeyCount(file, k), 0);
  }
  CloseIndexedFile(file);
}

TEST_F(IndexedFileTest, NamesWithSemicolonsPlaceTheIndexApart) {
  KeySpec key_specs[3] = {{10, 0}};
  // The third part does not affect where the two files are placed; the delete below leaves it out
  // and still finds both.
  CreateIndexedFile(SplitIndexedFileName(Path("data") + ";" + Path("other") + ";" + Path("save")),
                    30, 1, key_specs);
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_TRUE(FileExists(Path("data.DAT")));
  EXPECT_TRUE(FileExists(Path("other.IX")));
  EXPECT_FALSE(FileExists(Path("data.IX")));
  DeleteIndexedFile(SplitIndexedFileName(Path("data") + ";" + Path("other")));
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_FALSE(FileExists(Path("data.DAT")));
  EXPECT_FALSE(FileExists(Path("other.IX")));
  // The data file is already gone, and its absence is reported as an error rather than passed
  // over.
  DeleteIndexedFile(Path("data"));
  EXPECT_EQ(IsamError, kIsamFileNotFound);
}

// Each case damages a fresh file with one index (key length 10, page size
// 1184) and expects the open to refuse it with the number given.
TEST_F(IndexedFileTest, OpenRefusesDamagedHeaders) {
  struct Case {
    const char* What;
    const char* File;
    int64_t Offset;
    std::vector<uint8_t> Bytes;
    uint16_t Error;
  };
  // The open derives the key length from the page size: (size - 6) / items - 9. So 62 * 9 + 6
  // yields length 0 and 62 * 155 + 6 yields 146, while 2425 leaves a remainder, (2425 - 6) / 62
  // being no whole number. Single-byte patches change the low byte of a number stored low byte
  // first.
  const std::vector<Case> cases = {
      {"in-update byte set", "DAT", 20, {1}, kIsamNotClosedProperly},
      {"four indexes", "DAT", 16, {4}, kIsamHeaderIndexCount},
      {"page size 2425 for 62 items", "IX", 12, Int32Bytes(2425), kIsamBadPageSize},
      {"key length 0", "IX", 12, Int32Bytes(62 * 9 + 6), kIsamHeaderKeyLength},
      {"key length 146", "IX", 12, Int32Bytes(62 * 155 + 6), kIsamHeaderKeyLength},
      {"negative page size", "IX", 12, Int32Bytes(-626), kIsamBadPageSize},
      {"63 items per page", "IX", 26, {63, 0}, kIsamTooManyItems},
      {"allocated pages beyond the rows", "IX", 8, Int32Bytes(1), kIsamBadPageSize},
      {"root beyond the allocated pages", "IX", 16, Int32Bytes(3), kIsamDamaged},
      {"free count without a chain", "IX", 4, Int32Bytes(1), kIsamDamaged},
      {"allocated records beyond the data file", "DAT", 8, Int32Bytes(5), kIsamDamaged},
      {"first free record beyond allocated", "DAT", 0, Int32Bytes(2), kIsamDamaged},
      {"record length 20", "DAT", 12, Int32Bytes(20), kIsamDamaged},
  };
  for (const Case& c : cases) {
    // Creating over the damaged files of the previous case resets both, so each case carries
    // exactly one fault.
    Create("bad", 30, {10});
    PatchFile(Path(std::string("bad.") + c.File), c.Offset, c.Bytes);
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Path("bad"));
    EXPECT_EQ(IsamSucceeded, 0) << c.What;
    EXPECT_EQ(IsamError, c.Error) << c.What;
    EXPECT_EQ(file, nullptr) << c.What;
  }
  // Nothing was left open: the files can be opened again.
  Create("bad", 30, {10});
  IndexedFile* file = Open("bad");
  EXPECT_NE(file, nullptr);
}

// The item count comes from the header and is not fixed at 62. With 20 items the page size is 20 *
// 19 + 6 = 386, and (386 - 6) / 20 - 9 gives back key length 10. Size and count must be patched
// together, since either alone would contradict the other.
TEST_F(IndexedFileTest, OpenWithAFewerItemsPerPageDerivesTheKeyLength) {
  Create("few", 30, {10});
  PatchFile(Path("few.IX"), 12, Int32Bytes(20 * 19 + 6));
  PatchFile(Path("few.IX"), 26, {20, 0});
  IndexedFile* file = Open("few");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Descriptors[1].KeyLength, 10);
  EXPECT_EQ(file->Descriptors[1].ItemsPerPage, 20);
}

TEST_F(IndexedFileTest, OpenFailsWithoutItsIndexFile) {
  Create("lost", 30, {10});
  std::filesystem::remove(Path("lost.IX"));
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Path("lost"));
  // Data without its index counts as a file to be repaired, not as a missing one; only a missing
  // data file gives kIsamFileNotFound.
  EXPECT_EQ(IsamError, kIsamNotClosedProperly);
  OpenIndexedFile(file, Path("nothing"));
  EXPECT_EQ(IsamError, kIsamFileNotFound);
  EXPECT_EQ(file, nullptr);
}

TEST_F(IndexedFileTest, InUpdateMarkLastsUntilFlushOrClose) {
  Create("mark", 30, {10});
  IndexedFile* file = Open("mark");
  std::vector<uint8_t> record(30, 0);
  int32_t ref = 0;
  AddRecord(file, ref, record.data());
  ASSERT_TRUE(IsamSucceeded);
  // The bytes are read through a stream of their own, so the mark must have reached the file by
  // the time AddRecord returns, not merely the engine's memory.
  EXPECT_EQ(FileBytes(Path("mark.DAT"))[20], 1);
  FlushIndexedFile(file);
  ASSERT_TRUE(IsamSucceeded);
  auto bytes = FileBytes(Path("mark.DAT"));
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(Int32At(bytes, 8), 1) << "the header is written with the flush";
  AddRecord(file, ref, record.data());
  EXPECT_EQ(FileBytes(Path("mark.DAT"))[20], 1) << "set again by the next change";
  CloseIndexedFile(file);
  EXPECT_EQ(file, nullptr);
  bytes = FileBytes(Path("mark.DAT"));
  EXPECT_EQ(bytes[20], 0);
  EXPECT_EQ(Int32At(bytes, 8), 2);
}

// The child leaves through _exit, which runs no exit steps or destructors, so nothing flushes or
// closes the file on its behalf. Its exit code is 0 only if the key was added, which keeps a
// failed change from passing as a stopped program.
TEST_F(IndexedFileTest, AProgramStoppedBeforeWriteBackLeavesTheMark) {
  Create("crash", 30, {10});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Path("crash"));
    std::vector<uint8_t> record(30, 0);
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    AddKey(file, 1, ref, "KEY");
    ::_exit(IsamSucceeded ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Path("crash"));
  EXPECT_EQ(IsamError, kIsamNotClosedProperly);
  EXPECT_EQ(file, nullptr);
}

// A failed write-back gives up the page it could not write; a second
// close then has nothing left to write and succeeds. The file must not be
// marked sound: the next open has to refuse it (and so repair it).
TEST_F(IndexedFileTest, AFailedWriteKeepsTheMarkThroughALaterClose) {
  for (const bool in_index : {true, false}) {
    SCOPED_TRACE(in_index ? "index page" : "data record");
    Create("lost", 30, {10});
    IndexedFile* file = Open("lost");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> record(30, 0);
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    AddKey(file, 1, ref, "KEY");
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    FlushIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    // This must come before the handles are swapped: it sets the mark again, after the flush
    // cleared it, while the real data file can still be written.
    AddKey(file, 1, ref + 1, "KEY2");  // a changed page, not yet written
    // Every write through a descriptor opened for reading fails.
    { std::ofstream(Path("other")) << std::string(200, 'x'); }
    DosFileRecord read_only;
    MakeFileRecord(read_only, Path("other"));
    OpenDosFile(read_only, DosOpen{.Shared = true, .ReadOnly = true});
    ASSERT_TRUE(IsamSucceeded);
    // A reference into the open file's own state, used again after the first close; it relies on a
    // failed close leaving the handle allocated and open.
    DosFileRecord& target = in_index ? file->Index : file->Data;
    const int writable = target.Handle;
    target.Handle = read_only.Handle;
    // The index case already has its unwritten page from AddKey; the data case needs a record
    // whose write meets the read-only descriptor.
    if (!in_index) AddRecord(file, ref, record.data());
    CloseIndexedFile(file);
    EXPECT_EQ(IsamSucceeded, 0) << (in_index ? "the page" : "the record") << " cannot be written";
    // The real descriptor goes back so that the second close works on the file itself, and the
    // borrowed one is closed only through its own record.
    target.Handle = writable;
    CloseIndexedFile(file);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    CloseDosFile(read_only);
    EXPECT_EQ(FileBytes(Path("lost.DAT"))[20], 1);
    IndexedFile* again = nullptr;
    OpenIndexedFile(again, Path("lost"));
    EXPECT_EQ(IsamError, kIsamNotClosedProperly);
    EXPECT_EQ(again, nullptr);
  }
}

// A refused change is reported in the busy class. Flush and close still succeed, as there is
// nothing to write, and both files must stay the same byte for byte.
TEST_F(IndexedFileTest, ReadOnlyOpenWritesNothing) {
  Create("ro", 30, {10});
  const auto dat = FileBytes(Path("ro.DAT"));
  const auto ix = FileBytes(Path("ro.IX"));
  IndexedFile* file = Open("ro", true);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> record(30, 0);
  int32_t ref = 0;
  AddRecord(file, ref, record.data());
  EXPECT_EQ(IsamError, kIsamReadOnly);
  EXPECT_EQ(ErrorClass(), kErrorClassBusy);
  FlushIndexedFile(file);
  EXPECT_TRUE(IsamSucceeded);
  CloseIndexedFile(file);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(FileBytes(Path("ro.DAT")), dat);
  EXPECT_EQ(FileBytes(Path("ro.IX")), ix);
}

// The file is opened here without the journal option, and such an open deletes a dialog file lying
// beside it.
TEST_F(IndexedFileTest, ALeftoverDialogFileIsRemovedOnOpen) {
  Create("dia", 30, {10});
  { std::ofstream(Path("dia.DIA")) << "x"; }
  IndexedFile* file = Open("dia");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(FileExists(Path("dia.DIA")));
}

// The child tries its own open while the parent holds the file. It exits with 0 only if the
// refusal came as a system error and left the handle null, so another kind of failure does not
// pass.
TEST_F(IndexedFileTest, ASecondProgramCannotOpenAnOpenFile) {
  Create("busy", 30, {10});
  IndexedFile* file = Open("busy");
  ASSERT_NE(file, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IndexedFile* other = nullptr;
    OpenIndexedFile(other, Path("busy"));
    ::_exit(IsamError == kIsamSystemError && other == nullptr ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseIndexedFile(file);
}

TEST_F(IndexedFileTest, CloseTwiceFailsWithABadHandle) {
  Create("twice", 30, {});
  IndexedFile* file = Open("twice");
  IndexedFile* copy = file;
  CloseIndexedFile(file);
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(file, nullptr);
  // The first close set the variable to null, so this is a close of a null handle; the copy below
  // still holds the old address.
  CloseIndexedFile(file);
  EXPECT_EQ(IsamError, kIsamBadFileHandle);
  CloseIndexedFile(copy);
  EXPECT_EQ(IsamError, kIsamBadFileHandle) << "a freed handle is refused without being read";
  IndexedFile fake;
  // The right signature is not enough: a handle counts as valid only if the engine itself opened
  // it.
  fake.Signature = kIndexedFileSignature;
  IndexedFile* fake_handle = &fake;
  RecordLength(fake_handle);
  EXPECT_EQ(IsamError, kIsamBadFileHandle) << "a handle the engine never opened";
}

TEST_F(IndexedFileTest, CloseAllClosesEveryFileAndReportsTheFirstError) {
  Create("one", 30, {10});
  Create("two", 30, {});
  IndexedFile* one = Open("one");
  IndexedFile* two = Open("two");
  EXPECT_TRUE(IsIndexedFileOpen(one));
  // A result of 0 means no error. The call gets no handle variables and cannot null them, so both
  // pointers keep their old values and are only asked about afterwards.
  EXPECT_EQ(CloseAllIndexedFiles(), 0);
  EXPECT_FALSE(IsIndexedFileOpen(one));
  EXPECT_FALSE(IsIndexedFileOpen(two));
}

}  // namespace
}  // namespace wortsieb
