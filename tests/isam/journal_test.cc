// The journal: before-images in the dialog file, playback after a failed
// operation and after a program that stopped in the middle of one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_test_support.h"
#include "isam/journal.h"
#include "isam/tree_check.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;
using engine_testing::FileBytes;
using engine_testing::FileSize;
using engine_testing::PatchFile;

constexpr int32_t kRecordLength = 40;

class JournalTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Create("j", kRecordLength, {20});
  }
  std::string Dialog() const { return Path("j.DIA"); }
  IndexedFile* OpenJournal() {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Path("j"), {.Journal = true});
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return file;
  }
  static std::string Key(int n) { return "K" + std::to_string(100000 + n); }
  static bool Add(IndexedFile* file, int n) {
    std::vector<uint8_t> record(kRecordLength, 0);
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    if (!IsamSucceeded) return false;
    AddKey(file, 1, ref, Key(n));
    return IsamSucceeded;
  }
  // Runs `change` in a process of its own on the table opened with its
  // journal; writes beyond a file size limit fail there rather than stop
  // the process. Its exit code, -1 when it did not exit.
  int InOwnProcess(const std::function<int(IndexedFile*)>& change) const {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      IndexedFile* child = nullptr;
      OpenIndexedFile(child, Path("j"), {.Journal = true});
      if (!IsamSucceeded) ::_exit(1);
      ::_exit(change(child));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void LimitFileSize(rlim_t limit) {
    struct rlimit rl = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
  }
};

TEST_F(JournalTest, AnEmptyJournalStaysOneByteAndEveryChangeEmptiesIt) {
  IndexedFile* file = OpenJournal();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileSize(Dialog()), 1);
  for (int n = 0; n < 60; ++n) {
    ASSERT_TRUE(Add(file, n)) << IsamError;
    EXPECT_EQ(FileSize(Dialog()), 1) << n;
  }
  ASSERT_TRUE(PlaybackJournal(file));
  EXPECT_EQ(FileSize(Dialog()), 1);
  EXPECT_EQ(KeyCount(file, 1), 60);
  EXPECT_EQ(CheckAllIndexTrees(file), "");
  CloseIndexedFile(file);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(FileSize(Dialog()), 1);
}

// A failing write (the file size limit reached while the index file grows
// by a row) in the middle of AddKey: the journal undoes it.
TEST_F(JournalTest, AFailedChangeIsPlayedBackAndReportedUndone) {
  IndexedFile* file = OpenJournal();
  ASSERT_NE(file, nullptr);
  for (int n = 0; n < 62; ++n) ASSERT_TRUE(Add(file, n));
  CloseIndexedFile(file);
  const int code = InOwnProcess([this](IndexedFile* child) {
    // Room for the records, none for a new index row: the split of the
    // full root page fails after its first changes.
    const rlim_t limit = static_cast<rlim_t>(FileSize(Path("j.IX")));
    std::vector<uint8_t> record(kRecordLength, 0);
    int32_t ref = 0;
    AddRecord(child, ref, record.data());
    if (!IsamSucceeded) return 2;
    LimitFileSize(limit);
    AddKey(child, 1, ref, Key(62));
    const int undone = IsamError == kIsamAddKeyUndone ? 0 : 3;
    if (KeyCount(child, 1) != 62 || !CheckAllIndexTrees(child).empty()) return 4;
    if (FileSize(Path("j.DIA")) != 1) return 5;
    return undone;
  });
  ASSERT_NE(code, -1) << "the process did not exit";
  EXPECT_EQ(code, 0);
  file = OpenJournal();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(KeyCount(file, 1), 62);
  EXPECT_EQ(CheckAllIndexTrees(file), "");
}

// A change that takes two pages from the free chain (the split of a root
// after a merge freed both) and fails at any write: the journal, played
// back at once or by the next open, gives both pages back to the chain,
// each with its link.
TEST_F(JournalTest, AChangeThatTakesTwoFreedPagesIsPlayedBackWhole) {
  IndexedFile* file = OpenJournal();
  ASSERT_NE(file, nullptr);
  for (int n = 0; n < 63; ++n) ASSERT_TRUE(Add(file, n));
  int32_t ref = 0;
  FindKey(file, 1, ref, Key(0));
  DeleteKey(file, 1, ref, Key(0));
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  ASSERT_EQ(file->Descriptors[1].FreeCount, 2);
  CloseIndexedFile(file);
  const std::vector<uint8_t> dat = FileBytes(Path("j.DAT"));
  const std::vector<uint8_t> ix = FileBytes(Path("j.IX"));
  int undone = 0;
  // Writes at or beyond the limit fail: the journal's, and those of the
  // pages and headers beyond it.
  for (rlim_t limit = 1; limit < static_cast<rlim_t>(ix.size()) + 200; limit += 37) {
    SCOPED_TRACE("writes fail from offset " + std::to_string(limit));
    for (const auto& [name, bytes] : {std::pair{"j.DAT", &dat}, std::pair{"j.IX", &ix}}) {
      std::ofstream(Path(name), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes->data()),
                 static_cast<std::streamsize>(bytes->size()));
    }
    ::truncate(Dialog().c_str(), 1);
    const int code = InOwnProcess([limit](IndexedFile* child) {
      LimitFileSize(limit);
      AddKey(child, 1, 1, Key(0));
      return IsamSucceeded ? 0 : 10;
    });
    ASSERT_NE(code, -1) << "the process did not exit";
    ASSERT_TRUE(code == 0 || code == 10) << code;
    file = OpenJournal();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    const IndexDescriptor& d = file->Descriptors[1];
    EXPECT_EQ(d.Allocated, 3);
    const int32_t keys = KeyCount(file, 1);
    if (code == 0) {
      EXPECT_EQ(keys, 63);
      EXPECT_EQ(d.FreeCount, 0);
    } else {
      ++undone;
      EXPECT_EQ(keys, 62);
      EXPECT_EQ(d.FreeCount, 2);
    }
    CloseIndexedFile(file);
  }
  EXPECT_GT(undone, 0) << "no failure fell inside the change";
}

// A program killed at random instants while it changes the file: the next
// open plays back what it left, and the tree is whole.
TEST_F(JournalTest, OpenPlaysBackWhatAStoppedProgramLeft) {
  std::mt19937 random(5);
  int next = 0;
  int played_back = 0;
  for (int round = 0; round < 12; ++round) {
    std::fflush(nullptr);
    const int first = next;
    const pid_t pid = ::fork();
    if (pid == 0) {
      IndexedFile* child = nullptr;
      OpenIndexedFile(child, Path("j"), {.Journal = true});
      if (!IsamSucceeded) ::_exit(1);
      std::mt19937 own(first);
      for (int n = first;; ++n) {
        if (own() % 3 == 0 && n > first) {
          const std::string key =
              Key(first + static_cast<int>(own() % static_cast<unsigned>(n - first)));
          int32_t ref = 0;
          FindKey(child, 1, ref, key);
          if (IsamSucceeded) {
            DeleteKey(child, 1, ref, key);
            DeleteRecord(child, ref);
          }
        } else if (!Add(child, n)) {
          ::_exit(2);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(20000 + random() % 60000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    next += 100000;
    const auto dialog = FileBytes(Dialog());
    if (dialog.size() > 1) ++played_back;
    IndexedFile* file = OpenJournal();
    ASSERT_NE(file, nullptr) << "round " << round;
    EXPECT_EQ(FileSize(Dialog()), 1);
    EXPECT_EQ(CheckAllIndexTrees(file), "") << "round " << round;
    CloseIndexedFile(file);
  }
  EXPECT_GT(played_back, 0) << "no program was killed in the middle of a change";
}

TEST_F(JournalTest, PlaybackRefusesUnknownRecordsAndReadOnlyHandles) {
  IndexedFile* file = OpenJournal();
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(Add(file, 1));
  CloseIndexedFile(file);
  // A record of an unknown kind.
  PatchFile(Dialog(), 1, {0x88, 0x13, 0, 0});
  OpenIndexedFile(file, Path("j"), {.Journal = true});
  EXPECT_EQ(IsamError, kIsamPlaybackFailed);
  EXPECT_EQ(file, nullptr);
  OpenIndexedFile(file, Path("j"), {.ReadOnly = true, .Network = true});
  EXPECT_EQ(IsamError, kIsamNoDialogFile) << "read only meets a dialog file that is no table";
  // A page record: 14 + c * (Lk + 9) bytes; a header record: 36.
  std::vector<uint8_t> page_record(14 + 1 * 29, 0);
  page_record[0] = 1;
  page_record[2] = 1;
  StoreInt32(page_record.data() + 6 + 29, 1);
  std::vector<uint8_t> journal{0};
  journal.insert(journal.end(), page_record.begin(), page_record.end());
  std::ofstream(Dialog(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(journal.data()),
             static_cast<std::streamsize>(journal.size()));
  OpenIndexedFile(file, Path("j"), {.Journal = true});
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  EXPECT_EQ(FileSize(Dialog()), 1);
  // The played page 1 (the root) now holds one item with an empty key.
  std::string key;
  int32_t ref = -1;
  SearchKey(file, 1, ref, key);
  EXPECT_TRUE(IsamSucceeded);
  EXPECT_EQ(key, "");
  EXPECT_EQ(ref, 0);
}

}  // namespace
}  // namespace wortsieb
