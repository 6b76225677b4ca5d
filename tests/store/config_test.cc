/*
 * Checks how sysop names are won from configuration text: one line split by SysopNames, then a
 * Config filled through AddLine, then a Config that reads files. Only lines beginning with OPA
 * become entries, and IsSysop looks for whole names in them. The fixture writes content into a
 * scratch directory and catches what Read prints, since that message is part of the expected
 * result.
 */
#include "store/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/sysop_names.h"
#include "support/console_capture.h"
#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

class ConfigFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::string name = scratch_.Path("WORTSIEB.CFG");
    // Binary mode keeps \r\n and NUL bytes as given. The name is the same on each call, so a
    // second call replaces the content; the temporary stream closes with this statement, before
    // the file is read.
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }

  // Reads the file with standard output caught.
  std::string ReadCaught(Config& config, const std::string& name) {
    testing::ConsoleCapture console;
    config.Read(name);
    return console.Take();
  }

  testing::ScratchDir scratch_{"ws_config"};
};

TEST(SysopNames, SplitsAnOpaLine) {
  struct Case {
    const char* Line;
    std::vector<std::string> Names;
  };
  // Comma, semicolon, colon and tab part the names, a blank inside a name does not. An @ drops the
  // text up to the next separator, so "HANS@QX, EVA @ QY" leaves HANS and EVA.
  const Case cases[] = {
      {"OPA HANS WURST @ QX", {"HANS WURST"}},
      {"OPA=HANS WURST, EVA HUBER", {"HANS WURST", "EVA HUBER"}},
      {"OPA HANS;EVA:KARL\tOTTO", {"HANS", "EVA", "KARL", "OTTO"}},
      {"OPA HANS@QX, EVA @ QY", {"HANS", "EVA"}},
      {"OPA", {}},
      {"OPA   ", {}},
      {"OPA ,, ;", {}},
      {"OPAHANS", {"HANS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    EXPECT_EQ(SysopNames(c.Line), c.Names);
  }
}

TEST(Config, SysopOnlyForWholeNames) {
  Config config;
  config.AddLine("OPA Hans Wurst @ QX");
  config.AddLine("opa=HANS WURST, EVA HUBER");
  config.AddLine("SYSOP KARL");  // not an OPA line
  config.AddLine(" OPA OTTO");   // a blank before OPA
  config.AddLine("");
  ASSERT_EQ(config.Entries().size(), 2u);
  EXPECT_EQ(config.Entries()[0], "OPA HANS WURST @ QX");

  struct Case {
    const char* Name;
    bool Sysop;
  };
  // The substring test of whole lines said yes to all of the second half.
  const Case cases[] = {
      {"HANS WURST", true},
      {"EVA HUBER", true},
      {"hans wurst", false},
      {"KARL", false},
      {"OTTO", false},
      {"OPA", false},
      {"A", false},
      {"HANS", false},
      {"WURST", false},
      {"QX", false},
      {"HANS WURST @ QX", false},
      {"", false},
      {" HANS WURST", false},
  };
  // Entries are stored in upper case but the asked name is taken as it is, so "hans wurst" fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(config.IsSysop(c.Name), c.Sysop);
  }
}

TEST_F(ConfigFileTest, MissingFileIsReportedAndGivesNoSysops) {
  Config config;
  std::string name = scratch_.Path("NONE.CFG");
  EXPECT_EQ(ReadCaught(config, name), name + " nicht gefunden!\r\n");
  EXPECT_TRUE(config.Entries().empty());
  EXPECT_FALSE(config.IsSysop("OPA"));
}

TEST_F(ConfigFileTest, ReadsOpaLinesOfTheFile) {
  std::string name = Write("; sysops\r\nopa Eva Huber\r\n\r\nOPA Hans Wurst @ QX");
  Config config;
  EXPECT_EQ(ReadCaught(config, name), name + " wird gescannt.\r\n");
  ASSERT_EQ(config.Entries().size(), 2u);
  EXPECT_EQ(config.Entries()[0], "OPA EVA HUBER");
  EXPECT_TRUE(config.IsSysop("EVA HUBER"));
  EXPECT_TRUE(config.IsSysop("HANS WURST"));  // last line without a line end
}

TEST_F(ConfigFileTest, DamagedFilesAreReadWithoutHarm) {
  // Without the length the string would end at the NUL: 4 + 3 + 1 + 5 + 2 = 15.
  std::string nul_line("OPA EVA\0HUBER\r\n", 15);
  const std::string cases[] = {
      "OPA " + std::string(300, 'X') + ", KARL\r\nOPA HANS\r\n",  // long line
      nul_line + "OPA HANS",
      std::string(100000, 'O'),  // no line end
      "OPA HANS",
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.size());
    Config config;
    ReadCaught(config, Write(content));
    for (const std::string& entry : config.Entries()) EXPECT_LE(entry.size(), 255u);
    EXPECT_FALSE(config.IsSysop("KARL"));  // cut away behind character 255
  }
  Config config;
  ReadCaught(config, Write(cases[0]));
  // The cut line still counts as one entry, and reading goes on at the next line.
  ASSERT_EQ(config.Entries().size(), 2u);
  EXPECT_TRUE(config.IsSysop("HANS"));
  Config with_nul;
  ReadCaught(with_nul, Write(cases[1]));
  // The NUL belongs to the name; it neither ends nor splits it.
  EXPECT_TRUE(with_nul.IsSysop(std::string("EVA\0HUBER", 9)));
  EXPECT_TRUE(with_nul.IsSysop("HANS"));
}

TEST_F(ConfigFileTest, SampleConfigurationNamesItsSysops) {
  Config config;
  // Tied to the data file in the source tree: taking one of these names out of it breaks the test.
  ReadCaught(config, std::string(WORTSIEB_SOURCE_DIR) + "/data/wortsieb.CFG");
  EXPECT_TRUE(config.IsSysop("HANS WURST"));
  EXPECT_TRUE(config.IsSysop("EVA HUBER"));
  EXPECT_TRUE(config.IsSysop("KARL MEIER"));
  EXPECT_FALSE(config.IsSysop("QX"));
}

}  // namespace
}  // namespace wortsieb
