// FileReplacement and the BackgroundSync beneath it, with every file call
// of a replacement failing in turn (a FaultyFileSystem in this process):
// the file keeps its old bytes until Commit succeeds, holds the new bytes
// whole once it has, and no temporary file is left either way; a sync
// that failed while the file grew is reported at its end.
#include "util/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/faulty_file_system.h"
#include "support/scratch_dir.h"
#include "util/background_sync.h"
#include "util/exit_steps.h"

namespace wortsieb::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::string kOld = "old bytes\r\n";
const std::string kPieces[] = {"first piece\r\n", "second piece\r\n", "third piece\r\n"};

struct Outcome {
  FileReplacement::Start Start = FileReplacement::Start::kNotWritable;
  bool Committed = false;
  bool Fired = false;
  int64_t Calls[FaultyFileSystem::kPoints] = {};
};

// One replacement of dir/target under the plan: the pieces written, each
// handed to the file on its own, then the commit.
Outcome Replace(const ScratchDir& dir, FileReplacement::Target kind, FaultPlan plan) {
  plan.Files = {"target"};
  Outcome outcome;
  {
    FaultyFilesInUse faulty(plan);
    {
      FileReplacement replacement(dir.Path("target"), dir.Path("target.tmp"), kind);
      outcome.Start = replacement.Begin();
      if (outcome.Start == FileReplacement::Start::kReady) {
        bool written = true;
        for (const std::string& piece : kPieces) {
          replacement.Out().Write(piece);
          written = written && replacement.Flush();
        }
        outcome.Committed = replacement.Commit();
        EXPECT_TRUE(written || !outcome.Committed) << "committed after a failed write";
      }
    }
    outcome.Fired = faulty.Files().Fired();
    for (int p = 0; p < FaultyFileSystem::kPoints; ++p)
      outcome.Calls[p] = faulty.Files().Count(static_cast<FaultPoint>(p));
  }
  ClearExitSteps();
  return outcome;
}

TEST(FileReplacementTest, EachFailingCallLeavesTheOldBytesOrTheNewOnesWhole) {
  const std::string fresh = kPieces[0] + kPieces[1] + kPieces[2];
  struct Case {
    const char* Name;
    FileReplacement::Target Kind;
    bool Exists;
  };
  const Case cases[] = {{"existing file", FileReplacement::Target::kExisting, true},
                        {"new file", FileReplacement::Target::kNew, false}};
  const FaultPoint points[] = {FaultPoint::kOpen, FaultPoint::kWrite, FaultPoint::kSync,
                               FaultPoint::kRename, FaultPoint::kClose};
  for (const Case& c : cases) {
    auto prepare = [&c](const ScratchDir& dir) {
      if (!c.Exists) return;
      WriteFile(dir.Path("target"), kOld);
      ::chmod(dir.Path("target").c_str(), 0640);
    };
    Outcome counted;
    {
      ScratchDir dir("ws_replace");
      prepare(dir);
      counted = Replace(dir, c.Kind, FaultPlan{});
      ASSERT_TRUE(counted.Committed) << c.Name;
      EXPECT_EQ(ReadFile(dir.Path("target")), fresh);
    }
    for (const FaultPoint point : points) {
      const int64_t calls = counted.Calls[static_cast<int>(point)];
      EXPECT_GT(calls, 0) << c.Name << ": no call of point " << static_cast<int>(point);
      for (int64_t n = 1; n <= calls; ++n) {
        for (const int error : {EIO, ENOSPC}) {
          SCOPED_TRACE(std::string(c.Name) + ", point " + std::to_string(static_cast<int>(point)) +
                       ", call " + std::to_string(n) + ", errno " + std::to_string(error));
          ScratchDir dir("ws_replace");
          prepare(dir);
          FaultPlan plan;
          plan.Armed = true;
          plan.Point = point;
          plan.Nth = n;
          plan.Error = error;
          const Outcome outcome = Replace(dir, c.Kind, plan);
          EXPECT_TRUE(outcome.Fired);
          // Every call but the last close (of the sync's own descriptor,
          // after the rename) comes before the new bytes are in place.
          const bool after_rename = point == FaultPoint::kClose && n == calls;
          EXPECT_EQ(outcome.Committed, after_rename);
          EXPECT_FALSE(std::filesystem::exists(dir.Path("target.tmp"))) << "temporary file left";
          if (outcome.Committed) {
            EXPECT_EQ(ReadFile(dir.Path("target")), fresh);
            struct stat st {};
            ASSERT_EQ(::stat(dir.Path("target").c_str(), &st), 0);
            if (c.Exists) {
              EXPECT_EQ(st.st_mode & 07777, 0640U) << "the mode is not kept";
            }
          } else if (c.Exists) {
            EXPECT_EQ(ReadFile(dir.Path("target")), kOld) << "the old bytes are lost";
          } else {
            EXPECT_FALSE(std::filesystem::exists(dir.Path("target")));
          }
        }
      }
    }
  }
}

// The helper's sync of a file grown past kBytesPerSync, then Finish: a
// failure of either, the earlier one included, makes Finish false.
TEST(BackgroundSyncTest, FinishReportsAFailedSyncOfAnEarlierPart) {
  struct Case {
    int64_t FailingSync;  // 0: none; 1: the helper's; 2: Finish's own
    bool Finished;
  };
  const Case cases[] = {{0, true}, {1, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("failing sync " + std::to_string(c.FailingSync));
    ScratchDir dir("ws_sync");
    const std::string path = dir.Path("grown");
    const uint64_t size = BackgroundSync::kBytesPerSync * 2;
    WriteFile(path, std::string(size, 'x'));
    FaultPlan plan;
    plan.Files = {"grown"};
    plan.Armed = c.FailingSync != 0;
    plan.Point = FaultPoint::kSync;
    plan.Nth = c.FailingSync;
    plan.Error = EIO;
    FaultyFilesInUse faulty(plan);
    BackgroundSync sync(path);
    sync.Written(size);
    // The helper's sync, waited for at most ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (faulty.Files().Count(FaultPoint::kSync) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(faulty.Files().Count(FaultPoint::kSync), 1) << "the helper did not sync";
    EXPECT_EQ(sync.Finish(), c.Finished);
    EXPECT_EQ(faulty.Files().Count(FaultPoint::kSync), 2);
  }
}

}  // namespace
}  // namespace wortsieb::testing
