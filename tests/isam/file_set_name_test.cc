#include "isam/file_set_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine_test_support.h"
#include "isam/isam.h"

namespace wortsieb {
namespace {

using engine_testing::EngineTest;

TEST(SplitIndexedFileNameTest, SplitsAtSemicolonsAndKeepsEveryOtherByte) {
  struct Case {
    const char* Name;
    const char* Data;
    const char* Index;
    const char* Save;
  };
  const Case cases[] = {
      {" a ; b ", " a ", " b ", " a "},
      {"a", "a", "a", "a"},
      {"d a t;i x;s a v", "d a t", "i x", "s a v"},
      {"a;b;c;d", "a", "b", "c;d"},
      {";b", "", "b", ""},
      {"a;", "a", "", "a"},
  };
  for (const Case& c : cases) {
    const FileSetName name = SplitIndexedFileName(c.Name);
    EXPECT_EQ(name.Data, c.Data) << c.Name;
    EXPECT_EQ(name.Index, c.Index) << c.Name;
    EXPECT_EQ(name.Save, c.Save) << c.Name;
  }
}

TEST(FileSetNameTest, APathIsEveryBaseNameWhole) {
  const FileSetName name(std::string(" /srv/my box; 2 /rules "));
  EXPECT_EQ(name.Data, " /srv/my box; 2 /rules ");
  EXPECT_EQ(name.Index, name.Data);
  EXPECT_EQ(name.Save, name.Data);
}

// An indexed file in a directory whose name a DOS rule would cut or split:
// its files lie in that directory under the given name, they open again
// with their record and key, and nothing appears in a directory that the
// name would have meant with its blanks removed or cut at a ";".
TEST_F(EngineTest, FilesLieWhereTheWholePathSays) {
  struct Case {
    std::string Directory;
    std::string Base;
    std::string Decoy;  // a directory the name must not lead to, or ""
  };
  const Case cases[] = {
      {"my box", "RULES", "mybox"},
      {" leading", "RULES", "leading"},
      {"trailing ", "RULES", "trailing"},
      {"a;b", "RULES", "a"},
      {"semi; blank ;", "RULES", "semi"},
      {"\x81"
       "ber",
       "RULES", ""},  // CP437 u-umlaut
      {"\xC3\xBC"
       "ber",
       "RULES", ""},  // the same in UTF-8
      {"v1.2 box", "RULES", "v1.2box"},
      {std::string(200, 'd'), "RULES", ""},
      {"plain", " my rules;2 ", ""},
  };
  KeySpec key_specs[3] = {{10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("directory \"" + c.Directory + "\", name \"" + c.Base + "\"");
    const std::filesystem::path root = Path("box");
    std::filesystem::create_directories(root / c.Directory);
    if (!c.Decoy.empty()) std::filesystem::create_directories(root / c.Decoy);
    const std::string base = (root / c.Directory).string() + "/" + c.Base;

    CreateIndexedFile(base, 30, 1, key_specs);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, base);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    char record[30] = {};
    int32_t ref = 0;
    AddRecord(file, ref, record);
    AddKey(file, 1, ref, "KEY");
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(IndexedFileName(file), base + ".DAT");
    CloseIndexedFile(file);

    OpenIndexedFile(file, base, {.ReadOnly = true});
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    int32_t found = 0;
    FindKey(file, 1, found, "KEY");
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    EXPECT_EQ(found, ref);
    CloseIndexedFile(file);

    std::set<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(root / c.Directory)) {
      beside.insert(entry.path().filename().string());
    }
    EXPECT_EQ(beside, (std::set<std::string>{c.Base + ".DAT", c.Base + ".IX"}));
    if (!c.Decoy.empty()) {
      EXPECT_TRUE(std::filesystem::is_empty(root / c.Decoy)) << c.Decoy;
    }

    DeleteIndexedFile(base);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    std::filesystem::remove_all(root);
  }
}

}  // namespace
}  // namespace wortsieb
