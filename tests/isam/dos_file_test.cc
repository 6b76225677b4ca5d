/*
 * Runs the block file layer against real files in a scratch directory and checks what each call
 * leaves in the file, in the record and in the status pair IsamSucceeded and IsamError. Later
 * calls replace that status, so a test reads it right after the call it is about. The mapping
 * tests follow the length the record believes in as the file grows or shrinks through the layer or
 * behind its back. Limits and sharing between processes are tried in forked children, which answer
 * through their exit code because a failed expectation there would not reach the parent's test
 * result.
 */
#include "isam/dos_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine_test_support.h"
#include "isam/status.h"
#include "support/faulty_file_system.h"
#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

using engine_testing::FileBytes;
using engine_testing::FileSize;

class DosFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // Hands back an open record, so the caller has to close it. The check is an EXPECT because the
  // ASSERT macros return without a value and do not compile in a function that returns one; after
  // a failed create the test therefore goes on.
  DosFileRecord Created(const std::string& name) {
    DosFileRecord r;
    MakeFileRecord(r, Path(name));
    CreateDosFile(r);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return r;
  }

  // A new fixture object is built for each test, so tests may reuse file names without meeting one
  // another's files.
  testing::ScratchDir scratch_{"wortsieb-isam"};
};

// Drives one failing call per row and compares the engine's number. The file "plain" has to exist
// first: "plain/x" then fails because a path component is a regular file, not because a name is
// missing.
TEST_F(DosFileTest, PlatformErrorsMapToTheEngineNumbers) {
  {
    DosFileRecord plain = Created("plain");
    CloseDosFile(plain);
  }
  enum Op { kOpen, kCreate, kErase, kRename };
  struct Case {
    const char* What;
    Op Call;
    std::string Path;
    uint16_t Error;
  };
  const Case cases[] = {
      {"open of a missing file", kOpen, Path("missing"), kIsamFileNotFound},
      {"open in a missing directory", kOpen, Path("nodir/missing"), kIsamPathNotFound},
      {"open through a file", kOpen, Path("plain/x"), kIsamPathNotFound},
      {"open of a directory", kOpen, scratch_.Name(), kIsamSystemError},
      {"create in a missing directory", kCreate, Path("nodir/new"), kIsamPathNotFound},
      {"erase of a missing file", kErase, Path("missing"), kIsamFileNotFound},
      {"erase in a missing directory", kErase, Path("nodir/missing"), kIsamPathNotFound},
      {"erase of a directory", kErase, scratch_.Name(), kIsamSystemError},
      {"rename of a missing file", kRename, Path("missing"), kIsamFileNotFound},
      {"rename in a missing directory", kRename, Path("nodir/missing"), kIsamPathNotFound},
  };
  // Each row gets its own record, so a handle or status left by one failure cannot decide the
  // next. The handle must still be -1 after the failure, erase and rename included.
  for (const Case& c : cases) {
    DosFileRecord r;
    MakeFileRecord(r, c.Path);
    switch (c.Call) {
      case kOpen: OpenDosFile(r, DosOpen{}); break;
      case kCreate: CreateDosFile(r); break;
      case kErase: EraseDosFile(r); break;
      // The target lies in the existing scratch directory, so a failure can come only from the
      // source path.
      case kRename: RenameDosFile(r, Path("target")); break;
    }
    EXPECT_EQ(IsamSucceeded, 0) << c.What;
    EXPECT_EQ(IsamError, c.Error) << c.What;
    EXPECT_EQ(r.Handle, -1) << c.What;
  }
}

TEST_F(DosFileTest, RenameAcrossFileSystemsIsAPathError) {
  // Needs a mount that is usually separate from the scratch directory; without it there is nothing
  // to cross.
  if (!std::filesystem::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
  DosFileRecord r = Created("moved");
  CloseDosFile(r);
  // The process id keeps test runs going on at the same time from using the same target name.
  const std::string target = "/dev/shm/wortsieb-rename-" + std::to_string(::getpid());
  RenameDosFile(r, target);
  // A rename that works means both paths share one file system. The file has then left the scratch
  // directory, so it is removed here before the test is skipped.
  if (IsamSucceeded) {
    std::filesystem::remove(target);
    GTEST_SKIP() << "same file system";
  }
  EXPECT_EQ(IsamError, kIsamPathNotFound);
}

TEST_F(DosFileTest, HandleServicesOnAClosedRecordFailWithBadHandle) {
  DosFileRecord r = Created("f");
  CloseDosFile(r);
  // The first close must succeed, otherwise the bad handle errors below would prove nothing about
  // a closed record.
  ASSERT_TRUE(IsamSucceeded);
  uint8_t byte = 0;
  int64_t size = 0;
  // Starts as true so that the false expected at the end can come only from the failing commit.
  bool committed = true;
  CloseDosFile(r);
  EXPECT_EQ(IsamError, kIsamBadHandle);
  ReadBlockAt(r, 0, 1, &byte);
  EXPECT_EQ(IsamError, kIsamBadHandle);
  WriteBlockAt(r, 0, 1, &byte);
  EXPECT_EQ(IsamError, kIsamBadHandle);
  DosFileSize(r, size);
  EXPECT_EQ(IsamError, kIsamBadHandle);
  CommitDosFile(r, committed);
  EXPECT_EQ(IsamError, kIsamBadHandle);
  EXPECT_FALSE(committed);
}

// Lowers the descriptor limit in a forked child, because the limit holds for a whole process and
// would otherwise hamper the tests that run after this one.
TEST_F(DosFileTest, TooManyOpenFilesIsItsOwnError) {
  const std::string path = Path("many");
  {
    DosFileRecord r = Created("many");
    CloseDosFile(r);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered. Descriptors inherited from the parent count too, so fewer
    // than 16 of the 40 opens can succeed and the loop is bound to meet the limit.
    limit.rlim_cur = 16;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Stays 0 if no open fails, which makes the child exit with 1 and the test fail.
    uint16_t error = 0;
    std::vector<DosFileRecord> open(40);
    for (auto& r : open) {
      MakeFileRecord(r, path);
      // Shared and read-only, so that the many opens of one file do not refuse each other and the
      // descriptor limit is what stops them.
      OpenDosFile(r, DosOpen{.Shared = true, .ReadOnly = true});
      if (!IsamSucceeded) {
        error = IsamError;
        break;
      }
    }
    ::_exit(error == kIsamTooManyFiles ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WIFEXITED is checked first because the exit status means nothing for a child ended by a
  // signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Uses a block longer than 65535 bytes, so a length kept in 16 bits or a transfer left half done
// would show up in the comparison.
TEST_F(DosFileTest, BlocksTravelWholeAndShortReadsFail) {
  DosFileRecord r = Created("blocks");
  std::vector<uint8_t> block(70000);
  // The term i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 1792 + 1 = 1793, stored as 1. A piece written to the wrong place is thus noticed.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // Starts at offset 10 in an empty file, so the size expected below is 10 + 70000 = 70010.
  WriteBlockAt(r, 10, static_cast<int64_t>(block.size()), block.data());
  ASSERT_TRUE(IsamSucceeded);
  std::vector<uint8_t> back(block.size());
  ReadBlockAt(r, 10, static_cast<int64_t>(back.size()), back.data());
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(back, block);
  int64_t size = 0;
  DosFileSize(r, size);
  EXPECT_EQ(size, 70010);

  uint8_t buffer[8];
  ReadBlockAt(r, 70010, 1, buffer);
  EXPECT_EQ(IsamError, kIsamShortRead) << "read at the end";
  // Only 5 of the 8 bytes exist, from 70005 to 70009. A partial read counts as a failure, not as a
  // shorter success.
  ReadBlockAt(r, 70005, 8, buffer);
  EXPECT_EQ(IsamError, kIsamShortRead) << "read across the end";
  // Only the failure is demanded here; which error number a negative offset gives is left open.
  ReadBlockAt(r, -4, 4, buffer);
  EXPECT_EQ(IsamSucceeded, 0) << "read before the start";
  CloseDosFile(r);
}

TEST_F(DosFileTest, ZeroLengthWriteCutsTheFile) {
  DosFileRecord r = Created("cut");
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  WriteBlockAt(r, 0, 5, bytes);
  // A write of no bytes sets the end of the file at its offset, so the 5 bytes become 1. No data
  // is read, hence the null pointer.
  WriteBlockAt(r, 1, 0, nullptr);
  ASSERT_TRUE(IsamSucceeded);
  EXPECT_EQ(FileSize(Path("cut")), 1);
  // Truncating to more than the present size lengthens the file, here from 1 byte to 3.
  TruncateDosFile(r, 3);
  EXPECT_EQ(FileSize(Path("cut")), 3);
  CloseDosFile(r);
}

TEST_F(DosFileTest, WriteZerosFillsAnyLength) {
  DosFileRecord r = Created("zeros");
  // The file is filled with 0xFF so that both a fill that stops early and one that runs too far
  // leave a visible byte.
  std::vector<uint8_t> ones(70000, 0xFF);
  WriteBlockAt(r, 0, static_cast<int64_t>(ones.size()), ones.data());
  // The zeros must cover offsets 3 to 2 + size and nothing else. For size 1 that is offset 3
  // alone, with 0xFF at 2 and 4; for 65537 the last zero is at 65539, well inside the 70000 bytes.
  for (int64_t size : {1, 1024, 1025, 65519, 65520, 65537}) {
    WriteZerosAt(r, 3, size);
    ASSERT_TRUE(IsamSucceeded) << size;
    const auto bytes = FileBytes(Path("zeros"));
    EXPECT_EQ(bytes[2], 0xFF) << size;
    EXPECT_EQ(bytes[3], 0) << size;
    EXPECT_EQ(bytes[static_cast<size_t>(2 + size)], 0) << size;
    EXPECT_EQ(bytes[static_cast<size_t>(3 + size)], 0xFF) << size;
    // Restores the 0xFF bytes. The sizes rise, so zeros left from a shorter fill would hide a
    // later one that wrote too little.
    WriteBlockAt(r, 0, static_cast<int64_t>(ones.size()), ones.data());
  }
  CloseDosFile(r);
}

// Small files and large ones (given back by a helper) alike: the name is
// gone when the erase returns, a held file stays readable until its close,
// and a new file of the same name starts empty.
TEST_F(DosFileTest, ErasedFilesAreGoneAtOnceHeldOrNot) {
  // The sizes are 1000 bytes and 6 MiB, each tried with the file closed and with it still open
  // during the erase.
  for (const int64_t size : {int64_t{1000}, int64_t{6} << 20}) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(::testing::Message() << size << (held ? " held" : " closed"));
      DosFileRecord r = Created("gone");
      const std::vector<uint8_t> bytes(static_cast<size_t>(size), 0x5A);
      WriteBlockAt(r, 0, size, bytes.data());
      ASSERT_TRUE(IsamSucceeded);
      if (!held) CloseDosFile(r);
      // The erase goes through a second record that has only the name, so r keeps its own handle
      // in the held case.
      DosFileRecord name;
      MakeFileRecord(name, Path("gone"));
      EraseDosFile(name);
      EXPECT_TRUE(IsamSucceeded) << IsamError;
      EXPECT_FALSE(FileExists(Path("gone")));
      if (held) {
        uint8_t last = 0;
        // Reads the last byte, which shows that the held file kept its full length after its name
        // was gone.
        ReadBlockAt(r, size - 1, 1, &last);
        EXPECT_TRUE(IsamSucceeded && last == 0x5A);
        CloseDosFile(r);
        EXPECT_TRUE(IsamSucceeded) << IsamError;
      }
      DosFileRecord again = Created("gone");
      EXPECT_EQ(FileSize(Path("gone")), 0);
      CloseDosFile(again);
      // Frees the name for the next round, which creates "gone" again.
      EraseDosFile(again);
    }
  }
}

TEST_F(DosFileTest, CommitReportsCommitted) {
  DosFileRecord r = Created("commit");
  // Starts as false, so the true expected below has to be set by the commit.
  bool committed = false;
  CommitDosFile(r, committed);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_TRUE(committed);
  CloseDosFile(r);
}

TEST_F(DosFileTest, CopyDosFileCopiesAndOptionallyDeletes) {
  DosFileRecord r = Created("source");
  std::vector<uint8_t> block(100000);
  // A period of 253 does not divide any power of two, so copy buffers of such a size that were
  // swapped or repeated would not compare equal.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i % 253);
  WriteBlockAt(r, 0, static_cast<int64_t>(block.size()), block.data());
  CloseDosFile(r);
  CopyDosFile(Path("source"), Path("copy"), AfterCopy::kKeepSource);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileBytes(Path("copy")), block);
  EXPECT_TRUE(FileExists(Path("source")));
  CopyDosFile(Path("copy"), Path("moved"), AfterCopy::kEraseSource);
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileBytes(Path("moved")), block);
  EXPECT_FALSE(FileExists(Path("copy")));
  // A missing source has to be noticed before the target is made; no empty "other" may stay
  // behind.
  CopyDosFile(Path("missing"), Path("other"), AfterCopy::kKeepSource);
  EXPECT_EQ(IsamError, kIsamFileNotFound);
  EXPECT_FALSE(FileExists(Path("other")));
}

// The mapping reads what the file holds and never beyond it: writes and
// cuts through the layer move the length it knows, growth beyond the room
// it keeps needs a new mapping, and a read-only file's mapping takes no
// store.
TEST_F(DosFileTest, TheMappingKnowsTheBytesTheFileHas) {
  DosFileRecord r = Created("mapped");
  const std::vector<uint8_t> bytes(100, 0x61);
  WriteBlockAt(r, 0, 100, bytes.data());
  ASSERT_TRUE(MapDosFile(r)) << IsamError;
  EXPECT_EQ(r.MappedLength, 100);
  uint8_t back[8] = {};
  // Ends exactly at the known length, 92 + 8 = 100, and is allowed; the next read ends at 104 and
  // is refused.
  EXPECT_TRUE(ReadMappedBlock(r, 92, 8, back));
  EXPECT_FALSE(ReadMappedBlock(r, 96, 8, back)) << "beyond the end";
  EXPECT_FALSE(ReadMappedBlock(r, -1, 8, back));
  // Offset plus length would overflow int64_t here, so a bounds check that simply adds the two
  // could be fooled into accepting it.
  EXPECT_FALSE(ReadMappedBlock(r, INT64_MAX - 4, 8, back));

  const uint8_t link[4] = {1, 2, 3, 4};
  ASSERT_TRUE(WriteMappedBlock(r, 10, 4, link));
  EXPECT_EQ(FileBytes(Path("mapped"))[12], 3) << "a store is in the file at once";
  // Writes offsets 200 to 207 through the file, which moves the known length to 208 without a new
  // mapping. The read at 150 then falls in the gap never written.
  WriteBlockAt(r, 200, 8, bytes.data());
  EXPECT_EQ(r.MappedLength, 208) << "a hole reads as zeros and belongs to the file";
  EXPECT_TRUE(ReadMappedBlock(r, 150, 8, back));
  TruncateDosFile(r, 50);
  EXPECT_EQ(r.MappedLength, 50);
  EXPECT_FALSE(ReadMappedBlock(r, 46, 8, back)) << "cut away";

  // Grown by another descriptor: taken from the system at the next read.
  // Beyond the room kept, only a new mapping reaches it.
  const int64_t far = r.MappedSpan + 4096;
  {
    // A plain descriptor goes around the layer, so the record still believes in 50 bytes until a
    // read makes it ask the system.
    const int fd = ::open(Path("mapped").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, link, 4, 96), 4);
    ASSERT_EQ(::pwrite(fd, link, 4, far), 4);
    ::close(fd);
  }
  EXPECT_TRUE(ReadMappedBlock(r, 96, 4, back));
  EXPECT_EQ(back[3], 4);
  EXPECT_FALSE(ReadMappedBlock(r, far, 4, back));
  ASSERT_TRUE(MapDosFile(r)) << IsamError;
  EXPECT_TRUE(ReadMappedBlock(r, far, 4, back));
  EXPECT_EQ(back[0], 1);
  CloseDosFile(r);
  EXPECT_EQ(r.Mapped, nullptr) << "the close drops it";

  DosFileRecord read_only;
  MakeFileRecord(read_only, Path("mapped"));
  OpenDosFile(read_only, DosOpen{.Shared = true, .ReadOnly = true});
  ASSERT_TRUE(MapDosFile(read_only)) << IsamError;
  EXPECT_FALSE(WriteMappedBlock(read_only, 0, 4, link));
  // The bytes stored at offsets 10 to 13 lie below the cut at 50 and are still there, so back[1]
  // is the byte at offset 11, which is 2.
  EXPECT_TRUE(ReadMappedBlock(read_only, 10, 4, back));
  EXPECT_EQ(back[1], 2);
  CloseDosFile(read_only);
}

// A store into the mapping that the file seam refuses is one the system
// faulted: not done, the length known forgotten, and the write through the
// file that the caller makes instead lands. The store after it is mapped
// again.
TEST_F(DosFileTest, AStoreTheSeamRefusesIsNotDoneAndTheFileTakesItInstead) {
  testing::FaultPlan plan;
  plan.Files = {"refused"};
  plan.Armed = true;
  plan.Point = testing::FaultPoint::kWrite;
  plan.Nth = 3;  // the cut of the create, the write, then the store
  plan.Error = ENOSPC;
  // Has to be in place before the file is created, because the create's cut is the first write the
  // plan counts.
  testing::FaultyFilesInUse faulty(plan);
  DosFileRecord r = Created("refused");
  const std::vector<uint8_t> bytes(100, 0x61);
  WriteBlockAt(r, 0, 100, bytes.data());
  ASSERT_TRUE(MapDosFile(r)) << IsamError;
  const uint8_t link[4] = {1, 2, 3, 4};
  EXPECT_FALSE(WriteMappedBlock(r, 10, 4, link));
  EXPECT_TRUE(faulty.Files().Fired());
  // Offset 12 would hold the third byte of link, 3, had the store gone through.
  EXPECT_EQ(FileBytes(Path("refused"))[12], 0x61) << "a refused store changed the file";
  EXPECT_EQ(r.MappedLength, 0);
  WriteBlockAt(r, 10, 4, link);
  EXPECT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileBytes(Path("refused"))[12], 3);
  EXPECT_TRUE(WriteMappedBlock(r, 20, 4, link));
  EXPECT_EQ(FileBytes(Path("refused"))[22], 3);
  // The five are the create's cut, the first block, the refused store, the write that replaced it
  // and the last mapped store. Mapped stores thus pass the same seam as file writes.
  EXPECT_EQ(faulty.Files().Count(testing::FaultPoint::kWrite), 5);
  CloseDosFile(r);
}

// Mapped only where every write shows in a mapping: local disks and
// memory, never a network, cluster or FUSE file system, nor a type not
// known here. A file found there is not mapped again until it is reopened.
TEST_F(DosFileTest, OnlyFilesOnLocalFileSystemsAreMapped) {
  struct Case {
    const char* Name;
    int64_t Type;
    bool Coherent;
  };
  // The numbers are the type codes the system reports for a mounted file system. A type missing
  // from the engine's own list has to come out as false, as the last row checks.
  const std::vector<Case> cases = {
      {"ext4", 0xEF53, true},      {"XFS", 0x58465342, true},      {"Btrfs", 0x9123683E, true},
      {"tmpfs", 0x01021994, true}, {"NFS", 0x6969, false},         {"FUSE", 0x65735546, false},
      {"CIFS", 0xFF534D42, false}, {"SMB2", 0xFE534D42, false},    {"9P", 0x01021997, false},
      {"Ceph", 0x00C36400, false}, {"overlay", 0x794C7630, false}, {"unknown", 0x12345678, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MappingIsCoherentOn(c.Type), c.Coherent);
  }

  DosFileRecord r = Created("refused");
  const std::vector<uint8_t> bytes(100, 0x61);
  WriteBlockAt(r, 0, 100, bytes.data());
  // Set by hand, so the refusal can be tested without such a mount. Reads through the mapping then
  // fail, and ReadBlockAt still serves the same bytes.
  r.MappingRefused = true;  // as found on a network file system
  EXPECT_FALSE(MapDosFile(r));
  EXPECT_EQ(r.Mapped, nullptr);
  uint8_t back[8] = {};
  EXPECT_FALSE(ReadMappedBlock(r, 0, 8, back));
  ReadBlockAt(r, 0, 8, back);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(back[7], 0x61);
  CloseDosFile(r);
  EXPECT_FALSE(r.MappingRefused) << "the next open looks again";
}

TEST(ForceExtensionTest, ReplacesOrAppendsTheExtension) {
  struct Case {
    const char* Name;
    const char* Extension;
    const char* Result;
  };
  // Only a dot after the last slash or backslash starts an extension, and only the last such dot
  // counts: "a.b.c" becomes "a.b.DIA", while the dot in "/box/v1.2/RULES" stays and ".DAT" is
  // appended.
  const Case cases[] = {
      {"RULES.XYZ", "DAT", "RULES.DAT"},
      {"RULES.", "IX", "RULES.IX"},
      {"RULES", "IX", "RULES.IX"},
      {"/box/v1.2/RULES", "DAT", "/box/v1.2/RULES.DAT"},
      {"C:\\BOX.D\\RULES", "DAT", "C:\\BOX.D\\RULES.DAT"},
      {"/box/v1.2/a.b.c", "DIA", "/box/v1.2/a.b.DIA"},
      {"", "DAT", ".DAT"},
  };
  for (const Case& c : cases) EXPECT_EQ(ForceExtension(c.Name, c.Extension), c.Result) << c.Name;
  // The path is 1 + 120 + 6 = 127 characters long and 131 with its extension.
  const std::string long_path = "/" + std::string(120, 'd') + "/RULES";
  EXPECT_EQ(ForceExtension(long_path, "DAT"), long_path + ".DAT") << "paths are never cut";
}

TEST(DelayTest, WaitsAboutTheTimeAsked) {
  using Clock = std::chrono::steady_clock;
  // A steady clock is not moved by changes of the system time. No upper bound is tested, since a
  // busy machine may wake the process late.
  const auto start = Clock::now();
  Delay(30);
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, 30);
  const auto again = Clock::now();
  // Negative and zero times must return without waiting; both calls together get less than 30 ms.
  Delay(-5);
  Delay(0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - again).count(),
            30);
}

// Sharing holds between processes: the child tries to open what the parent
// holds and reports the engine's error through its exit code.
class SharingTest : public DosFileTest {
 protected:
  // Expects the file "shared" to exist already. An exit status carries only 8 bits, so the child
  // sends 0 for success, 1 for kIsamSystemError and 2 for another error. The parent turns these
  // back into 0, kIsamSystemError and 1, and gives 9999 for a child that did not exit normally.
  uint16_t ChildOpenError(bool shared, bool read_only) {
    const pid_t child = ::fork();
    if (child == 0) {
      DosFileRecord r;
      MakeFileRecord(r, Path("shared"));
      OpenDosFile(r, DosOpen{.Shared = shared, .ReadOnly = read_only});
      ::_exit(IsamSucceeded ? 0 : (IsamError == kIsamSystemError ? 1 : 2));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) return 9999;
    return WEXITSTATUS(status) == 0 ? 0 : (WEXITSTATUS(status) == 1 ? kIsamSystemError : 1);
  }
};

TEST_F(SharingTest, ExclusiveOpensExcludeOtherProcesses) {
  {
    DosFileRecord r = Created("shared");
    CloseDosFile(r);
  }
  struct Case {
    bool ParentShared, ParentReadOnly, ChildShared, ChildReadOnly;
    uint16_t ChildError;
  };
  // Two shared opens get along whether or not the child only reads. An open that is neither shared
  // nor read-only gets along with none of the others, on either side. A parent that is read-only
  // but not shared still admits a shared reader.
  const Case cases[] = {
      {false, false, false, false, kIsamSystemError},
      {false, false, true, false, kIsamSystemError},
      {false, false, true, true, kIsamSystemError},
      {true, false, false, false, kIsamSystemError},
      {true, true, false, false, kIsamSystemError},
      {true, false, true, false, 0},
      {true, false, true, true, 0},
      {false, true, true, true, 0},
      {false, true, false, false, kIsamSystemError},
  };
  for (const Case& c : cases) {
    DosFileRecord r;
    MakeFileRecord(r, Path("shared"));
    OpenDosFile(r, DosOpen{.Shared = c.ParentShared, .ReadOnly = c.ParentReadOnly});
    ASSERT_TRUE(IsamSucceeded);
    EXPECT_EQ(ChildOpenError(c.ChildShared, c.ChildReadOnly), c.ChildError)
        << c.ParentShared << c.ParentReadOnly << c.ChildShared << c.ChildReadOnly;
    CloseDosFile(r);
    // The same open succeeds once the parent has closed, so the refusal before came from the
    // parent's hold and not from the file itself.
    EXPECT_EQ(ChildOpenError(c.ChildShared, c.ChildReadOnly), 0) << "free again after close";
  }
}

// A create normally empties an existing file, so it has to win the file before cutting it. The
// child's create must fail and the parent's 3 bytes must survive.
TEST_F(SharingTest, CreateDoesNotTruncateAFileHeldExclusively) {
  DosFileRecord r = Created("shared");
  const uint8_t bytes[3] = {7, 8, 9};
  WriteBlockAt(r, 0, 3, bytes);
  const pid_t child = ::fork();
  if (child == 0) {
    DosFileRecord again;
    MakeFileRecord(again, Path("shared"));
    CreateDosFile(again);
    ::_exit(IsamSucceeded ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(FileSize(Path("shared")), 3);
  CloseDosFile(r);
}

}  // namespace
}  // namespace wortsieb
