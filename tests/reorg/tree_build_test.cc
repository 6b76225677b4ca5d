#include "reorg/tree_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "isam/error_numbers.h"
#include "isam/indexed_file.h"
#include "isam/status.h"
#include "isam/tree_check.h"
#include "reorg_fixture.h"

namespace wortsieb {
namespace {

using reorg_testing::ReorgTest;

std::string KeyOf(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "K%07d", n);
  return text;
}

// Index 2 allows duplicates: few keys, each of many records.
std::string DuplicateKeyOf(int n) { return std::string(1, static_cast<char>('a' + n % 7)); }

class TreeBuildTest : public ReorgTest {
 protected:
  // A file whose indexes (two, or only the first) are built from the bottom
  // up from n entries.
  IndexedFile* Build(int n, uint16_t indexes = 2) {
    const KeySpec keys[3] = {{20, 0}, {1, 1}, {0, 0}};
    CreateIndexedFile(Base(), 40, indexes, keys);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Base());
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    TreeBuilder unique(file, 1);
    EXPECT_TRUE(unique.Start()) << IsamError;
    for (int i = 1; i <= n; ++i) {
      EXPECT_TRUE(unique.Add(i, KeyOf(i)));
    }
    EXPECT_TRUE(unique.Finish()) << IsamError;
    if (indexes == 1) return Reopen(file);
    TreeBuilder duplicates(file, 2);
    EXPECT_TRUE(duplicates.Start()) << IsamError;
    for (int c = 0; c < 7; ++c) {
      for (int i = 1; i <= n; ++i) {
        if (i % 7 == c) {
          EXPECT_TRUE(duplicates.Add(i, DuplicateKeyOf(i)));
        }
      }
    }
    EXPECT_TRUE(duplicates.Finish()) << IsamError;
    return Reopen(file);
  }
  IndexedFile* Reopen(IndexedFile* file) {
    CloseIndexedFile(file);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    OpenIndexedFile(file, Base());
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return file;
  }
};

// Around the sizes where a level fills, a second page of a level is begun
// or the last page shares its items with the one before (leaves and inner
// pages alike), the trees are sound, hold every entry, and take further
// insertions and deletions as the engine makes them.
TEST_F(TreeBuildTest, BuiltTreesAreSoundAndHoldEveryEntry) {
  for (const int n : {0,           1,    2,    31,   62,      63,           64,           93,
                      94,          124,  125,  126,  62 * 63, 62 * 63 + 1,  62 * 63 + 31, 63 * 63,
                      63 * 63 + 1, 4031, 4032, 4033, 4100,    2 * 4032 + 1, 9000,         40000}) {
    SCOPED_TRACE(n);
    IndexedFile* file = Build(n);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    EXPECT_EQ(KeyCount(file, 1), n);
    EXPECT_EQ(KeyCount(file, 2), n);
    const int step = n > 300 ? 97 : 1;
    for (int i = 1; i <= n; i += step) {
      ASSERT_TRUE(KeyExists(file, 1, i, KeyOf(i))) << i;
      ASSERT_TRUE(KeyExists(file, 2, i, DuplicateKeyOf(i))) << i;
    }
    EXPECT_FALSE(KeyExists(file, 1, n + 1, KeyOf(n + 1)));
    for (int i = 1; i <= n; i += 5) {
      DeleteKey(file, 1, i, KeyOf(i));
      ASSERT_TRUE(IsamSucceeded) << i << ": " << IsamError;
    }
    for (int i = n + 1; i <= n + 70; ++i) {
      AddKey(file, 1, i, KeyOf(i));
      ASSERT_TRUE(IsamSucceeded) << i << ": " << IsamError;
    }
    AddKey(file, 1, n + 100, KeyOf(n + 1));
    EXPECT_EQ(IsamError, kIsamEntryExists);
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    EXPECT_EQ(KeyCount(file, 1), n - (n + 4) / 5 + 70);
    CloseIndexedFile(file);
    DeleteIndexedFile(Base());
  }
}

// With one index the pages lie end to end and go out in runs: the file
// holds exactly its rows, its leaves as full as a page allows.
TEST_F(TreeBuildTest, ASingleIndexIsWrittenWholeAndFull) {
  for (const int n : {0, 5, 62 * 16 + 5, 62 * 62 * 3}) {
    SCOPED_TRACE(n);
    IndexedFile* file = Build(n, 1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(CheckAllIndexTrees(file), "");
    EXPECT_EQ(KeyCount(file, 1), n);
    for (int i = 1; i <= n; i += 37) ASSERT_TRUE(KeyExists(file, 1, i, KeyOf(i))) << i;
    const int32_t pages = file->Descriptors[1].Allocated;
    EXPECT_LE(pages, (n + 61) / 62 + (n + 62 * 62 - 1) / (62 * 62) + 1);
    CloseIndexedFile(file);
    EXPECT_EQ(std::filesystem::file_size(File("IX")),
              static_cast<uintmax_t>(pages + 1) * (62 * (20 + 9) + 6));
    DeleteIndexedFile(Base());
  }
}

TEST_F(TreeBuildTest, AnIndexThatHoldsEntriesIsNotBuiltOver) {
  const KeySpec keys[3] = {{20, 0}, {0, 0}, {0, 0}};
  CreateIndexedFile(Base(), 40, 1, keys);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, Base());
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  AddKey(file, 1, 1, "A");
  ASSERT_TRUE(IsamSucceeded) << IsamError;
  TreeBuilder tree(file, 1);
  EXPECT_FALSE(tree.Start());
  EXPECT_EQ(IsamError, kIsamDamaged);
  CloseIndexedFile(file);
}

}  // namespace
}  // namespace wortsieb
