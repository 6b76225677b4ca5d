/*
 * Tests the engine as a whole: starting and stopping it, the bounded page pool, the checks at its
 * entry points and the closing of files at program end. The engine is state shared by the whole
 * process, so the plain tests insist that it is stopped when they begin, while the fixture tests
 * work on files opened in a running one. Several tests read the data file directly afterwards, to
 * see that changes held in memory reached it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "engine_test_support.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/page_pool.h"
#include "isam/tree_check.h"
#include "util/exit_steps.h"
#include "util/record_lock.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;

// Walks one engine through its states in order, so each step relies on the one before. A start
// returns the number of page buffers, or 0 when refused, and a refused start leaves the engine as
// it was.
TEST(EngineStartTest, StartRefusesUnsupportedTypesAndASecondStart) {
  ASSERT_FALSE(EngineRunning());
  EXPECT_EQ(StartEngine(2, 0), 0);
  EXPECT_EQ(IsamError, kIsamNoNetwork);
  EXPECT_EQ(StartEngine(7, 0), 0);
  EXPECT_EQ(IsamError, kIsamNoNetwork);
  EXPECT_FALSE(EngineRunning());
  EXPECT_EQ(StartEngine(0, 0), kPageBufferCount);
  EXPECT_EQ(EngineNetType(), 0);
  EXPECT_EQ(PagePoolCap(), PageBufferCap()) << "the usual pool may grow";
  EXPECT_EQ(StartEngine(0, 0), 0);
  EXPECT_EQ(IsamError, kIsamAlreadyRunning);
  StopEngine();
  EXPECT_TRUE(IsamSucceeded);
  // Stopping a stopped engine is reported as an error but does no harm: the starts below still
  // work.
  StopEngine();
  EXPECT_EQ(IsamError, kIsamNotRunning);
  StopEngine();
  EXPECT_EQ(StartEngine(0, kMinimumPoolRequest), kMinimumPageBuffers)
      << "the request for the minimum";
  EXPECT_EQ(PagePoolCap(), kMinimumPageBuffers) << "the smallest pool keeps its size";
  StopEngine();
  // A negative request is treated like 0 and gives the usual pool.
  EXPECT_EQ(StartEngine(0, -5), kPageBufferCount);
  StopEngine();
  // Network mode needs the byte-range lock service.
  if (NetWareKind() != 0) {
    EXPECT_EQ(StartEngine(1, 0), kPageBufferCount);
    EXPECT_EQ(EngineNetType(), 1);
    StopEngine();
  } else {
    EXPECT_EQ(StartEngine(1, 0), 0);
    EXPECT_EQ(IsamError, kIsamNoNetwork);
  }
  // Leaves no exit step from these starts behind for tests that run later in the same process.
  ClearExitSteps();
  ForgetEngineExitStep();
}

// An index of many more pages than the usual pool's cap: the pool stops
// at the cap and evicts, writing changed pages back, and every key comes
// back, in the pool and from the files after a reopen.
class BoundedPoolTest : public EngineTest {};

TEST_F(BoundedPoolTest, AnIndexLargerThanThePoolIsBuiltAndReadWholeWithinTheCap) {
  // The cap is counted in whole buffers, so it may exceed the byte limit by up to one buffer.
  ASSERT_LE(int64_t{PageBufferCap()} * kPageBufferBytes, kPoolCapBytes + kPageBufferBytes);
  constexpr int32_t kKeys = 150000;  // some 4,000 pages of 140-byte keys
  Create("big", 30, {140});
  IndexedFile* file = Open("big");
  ASSERT_NE(file, nullptr);
  auto key_of = [](int32_t n) {
    // Multiplying by an odd number modulo 2^32 gives each n a different value in scattered order:
    // 1 gives 2654435761 and 2 gives 1013904226. Inserts therefore touch pages all over the tree
    // and force evictions. With at most 10 digits, 120 dots and 6 digits a key has up to 136
    // characters and fits in 140.
    const uint32_t scrambled = static_cast<uint32_t>(n) * 2654435761u;
    return std::to_string(scrambled) + std::string(120, '.') + std::to_string(n);
  };
  for (int32_t n = 1; n <= kKeys; ++n) {
    AddKey(file, 1, n, key_of(n));
    ASSERT_TRUE(IsamSucceeded) << n << ": " << IsamError;
  }
  EXPECT_EQ(PagePoolSize(), PageBufferCap()) << "the pool grew to its cap and stopped there";
  // The first round reads with the pool as the build left it. Its end closes and reopens the file,
  // so the second round has to find the same keys in what was written to disk.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in the pool" : "after a reopen");
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    EXPECT_EQ(KeyCount(file, 1), kKeys);
    // Every 13th key is looked up, 11539 in each round; the tree check and the key count cover the
    // whole index.
    for (int32_t n = 1; n <= kKeys; n += 13) {
      // Reset for each lookup, so a reference left by the previous key cannot pass for a result.
      int32_t ref = 0;
      FindKey(file, 1, ref, key_of(n));
      ASSERT_TRUE(IsamSucceeded) << n << ": " << IsamError;
      ASSERT_EQ(ref, n);
    }
    CloseIndexedFile(file);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    file = Open("big");
    ASSERT_NE(file, nullptr);
  }
  // Closing the file does not shrink the pool.
  EXPECT_EQ(PagePoolSize(), PageBufferCap());
}

TEST(EngineStartTest, EveryEntryPointNeedsTheRunningEngine) {
  ASSERT_FALSE(EngineRunning());
  // Stays null on purpose: the calls must report the stopped engine, so that check has to come
  // before the one on the handle.
  IndexedFile* file = nullptr;
  int32_t ref = 0;
  std::string key;
  uint8_t buffer[64] = {};
  KeySpec key_specs[3] = {};
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"CreateIndexedFile", [&] { CreateIndexedFile("/tmp/x", 30, 0, key_specs); }},
      {"OpenIndexedFile", [&] { OpenIndexedFile(file, "/tmp/x"); }},
      {"DeleteIndexedFile", [&] { DeleteIndexedFile("/tmp/wortsieb-none"); }},
      {"CloseAllIndexedFiles", [&] { CloseAllIndexedFiles(); }},
      {"IsIndexedFileOpen", [&] { IsIndexedFileOpen(file); }},
      {"EngineNetType", [&] { EngineNetType(); }},
      {"CloseIndexedFile", [&] { CloseIndexedFile(file); }},
      {"FlushIndexedFile", [&] { FlushIndexedFile(file); }},
      {"LockIndexedFile", [&] { LockIndexedFile(file); }},
      {"GetRecord", [&] { GetRecord(file, 1, buffer, true); }},
      {"AddRecord", [&] { AddRecord(file, ref, buffer); }},
      {"FindKey", [&] { FindKey(file, 1, ref, "A"); }},
      {"SearchKeyGreater", [&] { SearchKeyGreater(file, 1, ref, key); }},
      {"AddKey", [&] { AddKey(file, 1, 1, "A"); }},
      {"KeyCount", [&] { KeyCount(file, 1); }},
  };
  for (const auto& [name, call] : calls) {
    // Clears the error of the previous call, which is the same number and would otherwise let a
    // call that sets nothing pass.
    ResetIsamStatus();
    call();
    EXPECT_EQ(IsamError, kIsamNotRunning) << name;
  }
}

// Gives each test a writable file with two keys, so that its key numbers are 1 and 2, and a
// read-only one with a single key. Both have 30-byte records.
class GuardTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create("guard", 30, {10, 12});
    file_ = Open("guard");
    ASSERT_NE(file_, nullptr);
    Create("ro", 30, {10});
    read_only_ = Open("ro", true);
    ASSERT_NE(read_only_, nullptr);
  }
  IndexedFile* file_ = nullptr;
  IndexedFile* read_only_ = nullptr;
};

// The handle of the last call is known to be open without a search; once
// closed it is refused like any other (and never read), also when the
// close came through CloseAllIndexedFiles or a stop of the engine.
TEST_F(GuardTest, TheHandleOfTheLastCallIsRefusedOnceClosed) {
  struct Case {
    const char* What;
    std::function<void(IndexedFile*&)> Close;
  };
  const std::vector<Case> cases = {
      {"closed", [](IndexedFile*& f) { CloseIndexedFile(f); }},
      {"all closed", [](IndexedFile*&) { CloseAllIndexedFiles(); }},
      {"engine stopped and started",
       [](IndexedFile*&) {
         StopEngine();
         StartEngine(0, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Reopens only what the previous case closed. The first case closes just the writable file,
    // the other two close both.
    if (file_ == nullptr) file_ = Open("guard");
    if (!IsIndexedFileOpen(read_only_)) read_only_ = Open("ro", true);
    ASSERT_NE(file_, nullptr);
    // The close receives file_ by reference and may change it, so a copy keeps the old handle
    // value for the checks below.
    IndexedFile* stale = file_;
    // The order matters: the call on file_ has to come last, so that it is the remembered handle
    // when the close happens.
    EXPECT_EQ(RecordLength(read_only_), 30);
    EXPECT_EQ(RecordLength(file_), 30);  // the last one
    c.Close(file_);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(RecordLength(stale), 0);
    EXPECT_EQ(IsamError, kIsamBadFileHandle);
    EXPECT_FALSE(IsIndexedFileOpen(stale));
    file_ = nullptr;
  }
  read_only_ = nullptr;
}

TEST_F(GuardTest, DemandsOfTheEntryPoints) {
  int32_t ref = 0;
  std::string key = "A";
  uint8_t buffer[30] = {};
  IndexedFile* none = nullptr;
  struct Case {
    const char* What;
    std::function<void()> Call;
    uint16_t Error;
  };
  // Rows with error 0 are calls that must succeed. Key 2 is the highest valid number of this file,
  // so the rows with 0, -1 and 3 test just outside the range and key 2 its upper edge.
  const std::vector<Case> cases = {
      {"nil handle", [&] { RecordLength(none); }, kIsamBadFileHandle},
      {"nil handle on a change", [&] { AddRecord(none, ref, buffer); }, kIsamBadFileHandle},
      {"AddRecord read only", [&] { AddRecord(read_only_, ref, buffer); }, kIsamReadOnly},
      {"DeleteRecord read only", [&] { DeleteRecord(read_only_, 1); }, kIsamReadOnly},
      {"PutRecord read only", [&] { PutRecord(read_only_, 1, buffer, true); }, kIsamReadOnly},
      {"AddKey read only", [&] { AddKey(read_only_, 1, 1, "A"); }, kIsamReadOnly},
      {"DeleteKey read only", [&] { DeleteKey(read_only_, 1, 1, "A"); }, kIsamReadOnly},
      {"AddKey key 0", [&] { AddKey(file_, 0, 1, "A"); }, kIsamBadKeyNumber},
      {"AddKey key 3", [&] { AddKey(file_, 3, 1, "A"); }, kIsamBadKeyNumber},
      {"DeleteKey key 3", [&] { DeleteKey(file_, 3, 1, "A"); }, kIsamBadKeyNumber},
      {"FindKey key 3", [&] { FindKey(file_, 3, ref, "A"); }, kIsamBadKeyNumber},
      {"SearchKey key -1", [&] { SearchKey(file_, -1, ref, key); }, kIsamBadKeyNumber},
      {"SearchKeyGreater key 3", [&] { SearchKeyGreater(file_, 3, ref, key); }, kIsamBadKeyNumber},
      {"KeyExists key 3", [&] { KeyExists(file_, 3, 1, "A"); }, kIsamBadKeyNumber},
      {"KeyCount key 3", [&] { KeyCount(file_, 3); }, kIsamBadKeyNumber},
      {"KeyCount key 2", [&] { KeyCount(file_, 2); }, 0},
      {"reading a read-only file", [&] { GetRecord(read_only_, 0, buffer, false); }, 0},
      {"lock without network", [&] { LockIndexedFile(file_); }, 0},
      {"unlock without network", [&] { UnlockIndexedFile(file_); }, 0},
  };
  for (const Case& c : cases) {
    c.Call();
    EXPECT_EQ(IsamError, c.Error) << c.What;
    EXPECT_EQ(IsamSucceeded, c.Error == 0 ? 1 : 0) << c.What;
  }
}

TEST_F(GuardTest, PlatformErrorOnAReadOnlyFileIsClassTwo) {
  uint8_t buffer[30];
  // Unmapped memory gives a platform error (kIsamSystemError), which on a
  // read-only handle becomes kIsamSharedSystemError.
  const int handle = read_only_->Data.Handle;
  // Swaps the descriptor under the open data file, so the error arises in the engine's ordinary
  // read path.
  read_only_->Data.Handle = ::open("/proc/self/mem", O_RDONLY);
  GetRecord(read_only_, 1 << 20, buffer, true);
  EXPECT_EQ(IsamError, kIsamSharedSystemError);
  EXPECT_EQ(ErrorClass(), kErrorClassBusy);
  ::close(read_only_->Data.Handle);
  // Puts the real descriptor back, so that the later close of the file acts on it and not on the
  // one just closed.
  read_only_->Data.Handle = handle;
}

TEST_F(GuardTest, StopEngineClosesEveryFile) {
  int32_t ref = 0;
  uint8_t buffer[30] = {};
  // Leaves a change in the open file for the stop to write back.
  AddRecord(file_, ref, buffer);
  ASSERT_TRUE(IsamSucceeded);
  StopEngine();
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_FALSE(EngineRunning());
  EXPECT_EQ(FileBytes(Path("guard.DAT"))[20], 0) << "written back on the way";
  ASSERT_GT(StartEngine(0, 0), 0);
  // The engine runs again at this point, so it is the old handle itself that is refused; a restart
  // does not revive it.
  EXPECT_FALSE(IsIndexedFileOpen(file_));
}

TEST_F(GuardTest, ExitStepClosesTheFilesOfARunningEngine) {
  // Existing steps are dropped first, so that the install below starts from a clean state.
  ClearExitSteps();
  ForgetEngineExitStep();
  InstallEngineExitStep();
  // The child inherits the running engine and its open files. It changes them and ends through
  // StopProgram without closing anything, so only the exit step can bring the changes into the
  // file the parent reads.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int32_t ref = 0;
    uint8_t buffer[30] = {};
    AddRecord(file_, ref, buffer);
    AddKey(file_, 1, ref, "KEY");
    StopProgram(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const auto dat = FileBytes(Path("guard.DAT"));
  EXPECT_EQ(dat[20], 0);
  EXPECT_EQ(LoadInt32(dat.data() + 8), 1);
}

}  // namespace
}  // namespace wortsieb
