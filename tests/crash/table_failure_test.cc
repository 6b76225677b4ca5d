// A table whose files fail under a scan for good (a disk or mount gone):
// every command after the failure is answered with the engine's error,
// and the console says once that the table cannot be used.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TableFailureTest, AScanWhoseTableFailsForGoodSaysSoOnceOnTheConsole) {
  // Every write, or every read, of the table's files fails from early in
  // the run on.
  for (const std::string plan : {"write:5:EIO:sticky", "read:3:EIO:sticky"}) {
    SCOPED_TRACE(plan);
    CrashBox box(WORTSIEB_FAULTS_BINARY);
    box.Write("upload.txt", RulesUpload(3, 10, false));
    EXPECT_EQ(box.Run(box.ScanArgs(), {"WORTSIEB_FAULT=" + plan, "WORTSIEB_FAULT_FILES=wortsieb.",
                                       "ASAN_OPTIONS=detect_leaks=0"}),
              0);
    const std::string answer = box.Read("answer.txt");
    const std::string console = box.Read("console.txt");
    EXPECT_GE(Count(answer, ":Isamerror: "), 2U) << answer;
    EXPECT_EQ(Count(console, "Isamerror: "), 1U) << console;
    std::smatch said;
    const std::regex line("\r\nFilterdatei nicht benutzbar! Isamerror: ([0-9]+)\r\n");
    ASSERT_TRUE(std::regex_search(console, said, line)) << console;
    EXPECT_NE(answer.find(":Isamerror: " + said[1].str() + "\r\n"), std::string::npos)
        << "the number said is not one the commands were answered with";
  }
}

}  // namespace
}  // namespace wortsieb::testing
