#include "util/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "util/gather_writer.h"

#include "support/scratch_dir.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;

// The scratch directory is a member, so a test starts with an empty one and it is removed with the
// fixture object.
class FileUtilsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return scratch_.Path(name); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  testing::ScratchDir scratch_{"ws_file_utils"};
};

TEST_F(FileUtilsTest, CanOpenFile) {
  Write("a", "x");
  EXPECT_TRUE(CanOpenFile(Path("a")));
  EXPECT_FALSE(CanOpenFile(Path("missing")));
  EXPECT_FALSE(CanOpenFile(scratch_.Name()));  // a directory is no file to write
  // Root may write in spite of the mode bits, so the read-only check holds only for other users.
  if (::geteuid() != 0) {
    ::chmod(Path("a").c_str(), 0444);
    EXPECT_FALSE(CanOpenFile(Path("a")));
  }
}

TEST_F(FileUtilsTest, RenameExistingResults) {
  EXPECT_EQ(RenameExisting(Path("missing"), Path("also_missing")), kRenameSourceMissing);
  EXPECT_FALSE(Exists("also_missing"));

  // Different contents on the two sides show that a refused rename touched neither.
  Write("src", "source");
  Write("dst", "target");
  EXPECT_EQ(RenameExisting(Path("src"), Path("dst")), kRenameTargetExists);
  EXPECT_EQ(Read("src"), "source");
  EXPECT_EQ(Read("dst"), "target");

  EXPECT_EQ(RenameExisting(Path("src"), Path("new")), 0);
  EXPECT_FALSE(Exists("src"));
  EXPECT_EQ(Read("new"), "source");
}

TEST_F(FileUtilsTest, RenameNeverReplacesATargetItCannotOpen) {
  // A target that exists but cannot be opened for writing (here a
  // directory) must survive: the rename refuses rather than replace it.
  Write("src", "source");
  fs::create_directory(Path("dst"));
  Write("dst/inside", "kept");
  EXPECT_NE(RenameExisting(Path("src"), Path("dst")), 0);
  EXPECT_EQ(Read("src"), "source");
  EXPECT_EQ(Read("dst/inside"), "kept");
}

TEST_F(FileUtilsTest, DeleteExistingResults) {
  EXPECT_NE(DeleteExisting(Path("missing")), 0);
  EXPECT_FALSE(Exists("missing"));

  Write("a", "x");
  EXPECT_EQ(DeleteExisting(Path("a")), 0);
  EXPECT_FALSE(Exists("a"));

  // Plain unlinking asks for write permission on the directory, not on the file, so it would
  // succeed here; DeleteExisting must refuse a read-only file by itself.
  if (::geteuid() != 0) {
    Write("ro", "x");
    ::chmod(Path("ro").c_str(), 0444);
    EXPECT_NE(DeleteExisting(Path("ro")), 0);
    EXPECT_TRUE(Exists("ro"));
  }
}

TEST_F(FileUtilsTest, GatherWriterJoinsPiecesAndWritesThemInOrder) {
  // Pieces side by side in memory are joined; the others take one entry
  // each, more than the writer holds at once.
  const std::string source = "abcdefghijklmnopqrstuvwxyz";
  GatherWriter out;
  ASSERT_TRUE(out.Create(Path("out.txt")));
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string_view piece = std::string_view(source).substr(i % 26, 1);
    out.Write(piece);
    out.Write(std::string_view(source).substr(i % 26 + 1, i % 3));
    expected += source.substr(i % 26, 1 + i % 3);
    out.Write("");
  }
  EXPECT_TRUE(out.Close());
  EXPECT_EQ(out.Written(), expected.size());
  EXPECT_EQ(Read("out.txt"), expected);

  // Handed pieces are written behind the caller, in order, each batch
  // while the caller fills the next buffer; a write that fails is reported.
  GatherWriter behind;
  ASSERT_TRUE(behind.Create(Path("behind.txt")));
  std::string buffers[2];
  expected.clear();
  for (int i = 0; i < 300; ++i) {
    std::string& buffer = buffers[i % 2];  // its batch was handed two rounds ago
    buffer.assign(1000 + i, static_cast<char>('a' + i % 26));
    for (size_t at = 0; at < buffer.size(); at += 7) {
      behind.Write(std::string_view(buffer).substr(at, 3));
      expected += buffer.substr(at, 3);
    }
    behind.Hand();
  }
  EXPECT_TRUE(behind.Close());
  EXPECT_EQ(behind.Written(), expected.size());
  EXPECT_EQ(Read("behind.txt"), expected);
  GatherWriter full;
  ASSERT_TRUE(full.Create("/dev/full"));
  full.Write(source);
  full.Hand();
  full.Write(source);
  full.Hand();
  EXPECT_FALSE(full.Close());

  GatherWriter closed;
  closed.Write("x");
  EXPECT_TRUE(closed.Failed());
  EXPECT_FALSE(closed.Close());
}

}  // namespace
}  // namespace wortsieb
