// No output of the program goes over its own files: an answer file or an
// exchange file that is (by any name or link) the program, its key or
// configuration file or a file of its table is refused with one line, and
// every file of the box stays as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::Cp437Lines;
using testing::ScanBox;

// Every file of the box (links as what they point to) with its bytes.
std::map<std::string, std::string> Files(const ScanBox& box) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(box.Path(""))) {
    const std::string name = entry.path().filename().string();
    if (name == ".stdout" || entry.is_directory()) continue;
    // Every shared open writes the station table of the dialog file.
    if (name == "wortsieb.DIA") continue;
    files[name] = std::filesystem::is_symlink(entry.path())
                      ? "-> " + std::filesystem::read_symlink(entry.path()).string()
                      : box.Read(name);
  }
  return files;
}

const std::string kRefused = " ist eine Datei des Programms und wird nicht überschrieben!";

struct Case {
  const char* Name;
  std::vector<std::string> Args;
  std::string Said;
};

void Prepare(const ScanBox& box) {
  testing::StoreRules(box, {{"HANS WURST", "", "MEIER", "", "PA", 1}});
  // An exchange file of the user as the configuration file, so that "-f"
  // on it finds rules and would filter it.
  box.Write("wortsieb.CFG", Cp437Lines({"#CMD", ":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo",
                                        ":Text", "#"}));
  box.Write("upload.txt", Cp437Lines({"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln",
                                      ":PA+Huber", ":f?", "#"}));
  std::filesystem::create_hard_link(box.Path("wortsieb.IX"), box.Path("hard.txt"));
  std::filesystem::create_symlink("wortsieb.DAT", box.Path("soft.txt"));
  std::filesystem::create_hard_link(box.Path("wortsieb.IX"), box.Path("temp.txt.tmp"));
  std::filesystem::create_hard_link(box.Path("wortsieb.CFG"), box.Path("ex.txt"));
  std::filesystem::create_directory(box.Path("sub"));
}

TEST(OwnFiles, OutputNeverGoesOverTheProgramsFiles) {
  auto scan = [](const std::string& answer) {
    return std::vector<std::string>{"-s", "QX", "76", answer, "upload.txt"};
  };
  const std::vector<Case> cases = {
      {"index", scan("wortsieb.IX"), "Scannen: wortsieb.IX" + kRefused},
      {"data", scan("wortsieb.DAT"), "Scannen: wortsieb.DAT" + kRefused},
      {"key", scan("wortsieb.KEY"), "Scannen: wortsieb.KEY" + kRefused},
      {"configuration", scan("wortsieb.CFG"), "Scannen: wortsieb.CFG" + kRefused},
      {"program", scan("wortsieb"), "Scannen: wortsieb" + kRefused},
      {"another name", scan("sub/../wortsieb.IX"), "Scannen: sub/../wortsieb.IX" + kRefused},
      {"hard link", scan("hard.txt"), "Scannen: hard.txt" + kRefused},
      {"symbolic link", scan("soft.txt"), "Scannen: soft.txt" + kRefused},
      {"dialog file not there yet", scan("wortsieb.DIA"), "Scannen: wortsieb.DIA" + kRefused},
      {"save file not there yet", scan("wortsieb.SAV"), "Scannen: wortsieb.SAV" + kRefused},
      {"temporary name", scan("temp.txt"), "Scannen: temp.txt.tmp" + kRefused},
      {"the scanned file", scan("upload.txt"),
       "Scannen: upload.txt ist die gescannte Datei und wird nicht überschrieben!"},
      {"filter the configuration",
       {"-f", "QX", "wortsieb.CFG"},
       "Filtern: wortsieb.CFG" + kRefused},
      {"filter a link to it", {"-f", "QX", "ex.txt"}, "Filtern: ex.txt" + kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    Prepare(box);
    const std::map<std::string, std::string> before = Files(box);
    const testing::ProgramRun run = box.Run(c.Args);
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_NE(Utf8FromCp437(run.Out).find(c.Said + "\r\n"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("Speichere"), std::string::npos);
    EXPECT_TRUE(Files(box) == before) << "a file of the box changed";
  }
}

}  // namespace
}  // namespace wortsieb
