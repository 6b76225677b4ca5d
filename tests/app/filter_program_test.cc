// The program object through the built program: it is built before the
// dispatch on every path, from the files beside the program, in its order
// (key descriptions, then the table, then the configuration).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::CrLfLines;
using testing::ScanBox;

TEST(FilterProgramTest, BuiltAlsoBeforeTheUsageText) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
  };
  const std::vector<Case> cases = {{"no arguments", {}}, {"unknown switch", {"-x"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    box.Write("wortsieb.CFG", "OPA Hans Wurst\r\n");
    const testing::ProgramRun run = box.Run(c.Args);
    EXPECT_EQ(run.ExitCode, 0);
    const std::vector<std::string> lines = CrLfLines(run.Out);
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[4], box.Path("wortsieb.CFG") + " wird gescannt.");
    EXPECT_EQ(lines[5], "");  // the usage text follows
    EXPECT_EQ(lines[6], "Kommandos von Konsole:");
    EXPECT_TRUE(box.Exists("wortsieb.DAT"));
    EXPECT_TRUE(box.Exists("wortsieb.IX"));
  }
}

// The key descriptions come first: without them the program stops before
// the table is built.
TEST(FilterProgramTest, MissingKeyFileStopsBeforeTheTable) {
  ScanBox box;
  std::filesystem::remove(box.Path("wortsieb.KEY"));
  const testing::ProgramRun run = box.Run({"-l"});
  EXPECT_EQ(run.ExitCode, 0);
  const std::vector<std::string> lines = CrLfLines(run.Out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[4], "Fehler: Key-Datei " + box.Path("wortsieb.KEY") + " fehlt!");
  EXPECT_FALSE(box.Exists("wortsieb.DAT"));
  EXPECT_FALSE(box.Exists("wortsieb.IX"));
}

}  // namespace
}  // namespace wortsieb
