// The final lines of a long answer kept outside memory come back whole and
// in order, whether they went to the file beside the answer, stayed in
// memory because no such file could be had, or stayed from a write on that
// failed half-way, and no file of theirs is left in the directory.
#include "mail/answer_spill.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "mail/answer_file.h"
#include "support/faulty_file_system.h"
#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AnswerSpillTest, SpilledLinesComeBackWholeAndInOrder) {
  struct Case {
    const char* Name;
    const char* Directory;     // below the scratch directory
    int64_t FailingWrite = 0;  // the Nth write to the spill's file fails half-way
  };
  const Case cases[] = {
      {"in a file beside the answer", "spill"},
      {"no directory for the file: in memory", "none"},
      {"a write that fails half-way: the rest in memory", "spill", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::ScratchDir scratch("wsspill");
    std::filesystem::create_directory(scratch.Path("spill"));
    std::optional<testing::FaultyFilesInUse> faulty;
    if (c.FailingWrite != 0) {
      testing::FaultPlan plan;
      plan.Files = {"spill"};
      plan.Armed = true;
      plan.Point = testing::FaultPoint::kWrite;
      plan.Nth = c.FailingWrite;
      plan.Error = ENOSPC;
      faulty.emplace(plan);
    }
    const std::string answer_path = scratch.Path("answer.txt");
    AnswerFile answer(AnswerOutputNames(answer_path));
    ASSERT_TRUE(answer.Create());
    std::string expected = "#CMD\r\n";
    answer.Line("#CMD");
    {
      AnswerSpill spill(scratch.Path(c.Directory));
      // Some 600 KB: the spill's pieces go out several times.
      for (int i = 0; i < 10000; ++i) {
        const std::string line = ":Zeile " + std::to_string(i) + std::string(i % 97, '.');
        spill.Line(line);
        expected += line + "\r\n";
      }
      ASSERT_TRUE(spill.CopyTo(answer));
      if (faulty) EXPECT_TRUE(faulty->Files().Fired());
      int entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(scratch.Path("spill"))) {
        (void)entry;
        ++entries;
      }
      EXPECT_EQ(entries, 0) << "the spill's file has no name";
    }
    answer.Line("#");
    expected += "#\r\n";
    ASSERT_TRUE(answer.Commit());
    EXPECT_TRUE(ReadAll(answer_path) == expected) << "the answer differs from the lines spilled";
  }
}

}  // namespace
}  // namespace wortsieb
