// "-f" on a symbolic link, through the built program: the file it points
// to is filtered, and the link stays the link it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

namespace fs = std::filesystem;
using testing::Cp437Lines;
using testing::ScanBox;

TEST(FilterLinks, TheFileBehindTheLinkIsFilteredAndTheLinkStays) {
  // The sender KARLMEIER@XY contains the stored pattern MEIER, and the rule is of kind PA with
  // flag 1, so the whole message goes: from #P0001 up to the closing #, which leaves the three
  // lines of filtered.
  const std::vector<std::string> file = {"#CMD",   ":UHans Wurst", "#P0001", "VKarl Meier @ XY",
                                         "WHallo", ":Text",        "#"};
  const std::string filtered = Cp437Lines({"#CMD", ":UHans Wurst", "#"});
  struct Case {
    const char* Name;
    // Created in this order, so a link may point to a name that is made after it. An empty target
    // stands for the full path of mail/user.txt, which is known only once the box exists.
    std::vector<std::pair<std::string, std::string>> Links;  // name, target
    std::string Given;
  };
  const std::vector<Case> cases = {
      {"link to another directory", {{"ex.txt", "mail/user.txt"}}, "ex.txt"},
      {"chain of links",
       {{"first.lnk", "second.lnk"}, {"second.lnk", "mail/user.txt"}},
       "first.lnk"},
      {"absolute link", {{"ex.txt", ""}}, "ex.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    testing::StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
    fs::create_directory(box.Path("mail"));
    box.Write("mail/user.txt", Cp437Lines(file));
    for (const auto& [name, target] : c.Links) {
      fs::create_symlink(target.empty() ? box.Path("mail/user.txt") : target, box.Path(name));
    }
    const testing::ProgramRun run = box.Run({"-f", "QX", c.Given});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(run.Out.find("Filtern: KARLMEIER@XY, HALLO"), std::string::npos) << run.Out;
    EXPECT_EQ(box.Read("mail/user.txt"), filtered);
    for (const auto& [name, target] : c.Links) {
      // read_symlink throws for anything that is not a link, so a replaced link is reported here
      // and the remaining links are still checked.
      if (!fs::is_symlink(box.Path(name))) {
        ADD_FAILURE() << name << " is no link any more";
        continue;
      }
      EXPECT_EQ(fs::read_symlink(box.Path(name)),
                fs::path(target.empty() ? box.Path("mail/user.txt") : target));
    }
    // Searched recursively, because a temporary file could be left beside the link as well as
    // beside the target in mail.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(box.Path(""))) {
      if (entry.path().extension() == ".tmp") left.push_back(entry.path().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace wortsieb
