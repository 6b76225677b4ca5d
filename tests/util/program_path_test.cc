/*
 * Checks how a program path is split into directory, name and extension, and how the name a
 * program was started with becomes an absolute path. Splitting works on the text alone. Resolving
 * depends on the current directory and PATH, which belong to the whole process, so the fixture
 * saves both, sets up a small executable in a scratch directory and puts both back afterwards.
 */
#include "util/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

TEST(ProgramPathTest, SplitPath) {
  struct Case {
    std::string Path, Dir, Name, Ext;
  };
  // The last dot after the last slash starts the extension, so "archive.tar.gz" gives ".gz" and
  // the dot in "/a.b/prog" does not count. A dot that begins the name, as in ".hidden", starts no
  // extension.
  const std::vector<Case> cases = {
      {"/usr/local/bin/wortsieb", "/usr/local/bin/", "wortsieb", ""},
      {"C:/BOX/WORTSIEB.EXE", "C:/BOX/", "WORTSIEB", ".EXE"},
      {"wortsieb.exe", "", "wortsieb", ".exe"},
      {"/a.b/prog", "/a.b/", "prog", ""},
      {"/x/archive.tar.gz", "/x/", "archive.tar", ".gz"},
      {"/x/.hidden", "/x/", ".hidden", ""},
      {"/x/", "/x/", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const PathParts parts = SplitPath(c.Path);
    EXPECT_EQ(parts.Dir, c.Dir);
    EXPECT_EQ(parts.Name, c.Name);
    EXPECT_EQ(parts.Ext, c.Ext);
    // No character may be lost or doubled: the three parts joined give the path again.
    EXPECT_EQ(parts.Dir + parts.Name + parts.Ext, c.Path);
  }
}

TEST(ProgramPathTest, LongPathsStayWhole) {
  const std::string dir = "/" + std::string(300, 'd') + "/" + std::string(200, 'e') + "/";
  const std::string name(120, 'n');
  const PathParts parts = SplitPath(dir + name + ".extension");
  EXPECT_EQ(parts.Dir, dir);
  EXPECT_EQ(parts.Name, name);
  EXPECT_EQ(parts.Ext, ".extension");
}

class ResolveProgramPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(scratch_.Dir() / "bin");
    program_ = (scratch_.Dir() / "bin" / "prog").string();
    std::ofstream(program_) << "#!/bin/sh\n";
    ::chmod(program_.c_str(), 0755);
    old_cwd_ = fs::current_path();
    const char* path = std::getenv("PATH");
    // getenv gives null when PATH is unset, and a string must not be built from null. The copy is
    // needed because a later setenv may invalidate the pointer.
    old_path_ = path ? path : "";
  }
  void TearDown() override {
    // Leave the scratch directory before scratch_ is destroyed, which happens after TearDown.
    fs::current_path(old_cwd_);
    ::setenv("PATH", old_path_.c_str(), 1);
  }
  testing::ScratchDir scratch_{"ws_path"};
  std::string program_;
  fs::path old_cwd_;
  std::string old_path_;
};

TEST_F(ResolveProgramPathTest, AbsoluteRelativeAndThroughPath) {
  EXPECT_EQ(ResolveProgramPath(program_), program_);

  fs::current_path(scratch_.Dir());
  EXPECT_EQ(ResolveProgramPath("bin/prog"), (scratch_.Dir() / "bin/prog").string());
  EXPECT_EQ(ResolveProgramPath("./bin/prog"), program_);
  EXPECT_EQ(ResolveProgramPath("bin/./prog"), program_);
  // "." parts are dropped but ".." stays: if bin were a symbolic link, cutting "bin/.." out of the
  // text could name another file.
  EXPECT_EQ(ResolveProgramPath("bin/../bin/prog"), (scratch_.Dir() / "bin/../bin/prog").string());

  ::setenv("PATH", ("/nonexistent:" + (scratch_.Dir() / "bin").string()).c_str(), 1);
  EXPECT_EQ(ResolveProgramPath("prog"), program_);
  ::setenv("PATH", "/nonexistent::bin", 1);  // relative entries count from the cwd
  EXPECT_EQ(ResolveProgramPath("prog"), program_);
}

TEST_F(ResolveProgramPathTest, UnknownNamesFallBackToTheRunningProgram) {
  ::setenv("PATH", "/nonexistent", 1);
  // These names lead to no file, so the test asks only for an absolute path that exists.
  for (const std::string arg : {"", "no-such-program", "/no/such/file", "a/b/c"}) {
    SCOPED_TRACE(arg);
    const std::string resolved = ResolveProgramPath(arg);
    ASSERT_FALSE(resolved.empty());
    EXPECT_EQ(resolved.front(), '/');
    EXPECT_TRUE(fs::exists(resolved));
  }
}

}  // namespace
}  // namespace wortsieb
