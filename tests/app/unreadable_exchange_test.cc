// "-f" on an exchange file that is there but cannot be read, through the
// built program: the console says so, and nothing else happens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::ScanBox;

TEST(UnreadableExchangeFile, IsReportedAsUnreadable) {
  struct Case {
    const char* Name;
    bool (*Make)(const ScanBox& box);  // false: the case cannot be made here
  };
  const std::vector<Case> cases = {
      {"a directory",
       [](const ScanBox& box) { return std::filesystem::create_directory(box.Path("ex.txt")); }},
      {"no right to read",
       [](const ScanBox& box) {
         box.Write("ex.txt", testing::Cp437Lines({"#CMD", ":UHans Wurst", "#"}));
         return ::chmod(box.Path("ex.txt").c_str(), 0) == 0 && ::geteuid() != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    testing::StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
    if (!c.Make(box)) continue;  // root reads every file
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(testing::ActionOutput(run.Out),
              (std::vector<std::string>{"GetUserName: ex.txt konnte nicht gelesen werden!", ""}));
    EXPECT_FALSE(box.Exists("ex.tmp"));
  }
}

}  // namespace
}  // namespace wortsieb
