// No output of the program goes over its own files: an answer file or an
// exchange file that is (by any name or link) the program, its key or
// configuration file or a file of its table is refused with one line, and
// every file of the box stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Every file under the box (links as what they point to, the dialog
// files aside: every shared open writes their station table) with its
// bytes; a file of more than a megabyte, the program itself (more under the
// sanitizers), by its inode, size and time of last change, which any write
// over it changes.
std::map<std::string, std::string> Files(const ScanBox& box) {
  constexpr std::uintmax_t kReadUpTo = 1 << 20;
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.Path(""))) {
    if (entry.is_directory()) continue;
    const std::string name = entry.path().lexically_relative(box.Dir()).string();
    if (name == ".stdout" || entry.path().extension() == ".DIA") continue;
    struct stat st {};
    if (std::filesystem::is_symlink(entry.path())) {
      files[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.file_size() > kReadUpTo && ::stat(entry.path().c_str(), &st) == 0) {
      files[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    } else {
      files[name] = box.Read(name);
    }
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

// A program installed under another name keeps its table where the
// engine puts it: the last extension of the program's name makes way for
// the table's ("a.b.c" keeps a.DAT, a.IX, ...), while the key and
// configuration files take the whole name without its extension
// (a.b.KEY); a dot in a directory is no extension. Every one of them is
// refused as the answer of "-s" and as the file of "-f" (before it is read
// for its user), and scanning one of them as the upload leaves it as it is.
struct Installed {
  const char* Program;  // the program's path in the box
  const char* Table;    // the base name of the table's files
  const char* Own;      // the base name of the key and configuration files
};

// Runs the program at its path in the box, from the box directory.
testing::ProgramRun RunAs(const ScanBox& box, const std::string& program,
                          const std::vector<std::string>& args) {
  const std::string out_name = box.Path(".stdout");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(ScanBox::kRunLimitSeconds);
    box.ExecInBox(::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), args, program);
  }
  testing::ProgramRun run;
  run.ExitCode = ScanBox::Finish(pid);
  run.Out = box.Read(".stdout");
  box.Remove(".stdout");
  return run;
}

TEST(OwnFiles, TheTablesFilesAreThoseTheEngineNames) {
  const std::vector<Installed> installs = {
      {"wortsieb", "wortsieb", "wortsieb"},
      {"a.b.c", "a", "a.b"},
      {"d.e/wortsieb", "d.e/wortsieb", "d.e/wortsieb"},
      {"d.e/a.b.c", "d.e/a", "d.e/a.b"},
  };
  for (const Installed& installed : installs) {
    SCOPED_TRACE(installed.Program);
    ScanBox box;
    const std::string program = installed.Program;
    const std::string table = installed.Table;
    const std::string own = installed.Own;
    std::filesystem::create_directories(box.Path(program).substr(0, box.Path(program).rfind('/')));
    if (program != "wortsieb") {
      std::filesystem::rename(box.Path("wortsieb"), box.Path(program));
      std::filesystem::rename(box.Path("wortsieb.KEY"), box.Path(own + ".KEY"));
    }
    // A rule of the user, and an exchange file of the user as the
    // configuration file, so that "-f" on it would find rules.
    box.Write("upload.txt", Cp437Lines({"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln",
                                        ":PA+Huber", "#"}));
    const testing::ProgramRun stored =
        RunAs(box, program, {"-s", "QX", "76", "answer.txt", "upload.txt"});
    ASSERT_NE(stored.Out.find("Speichere: HANS WURST"), std::string::npos) << stored.Out;
    ASSERT_TRUE(box.Exists(table + ".DAT"));
    ASSERT_TRUE(box.Exists(table + ".IX"));
    box.Remove("answer.txt");
    box.Write(own + ".CFG", Cp437Lines({"#CMD", ":UHans Wurst", "#P1", "VKarl Meier @ XY", "WHallo",
                                        ":Text", "#"}));
    const std::map<std::string, std::string> before = Files(box);

    for (const std::string& file : {table + ".DAT", table + ".IX", table + ".DIA", table + ".SAV",
                                    table + ".MSG", own + ".KEY", own + ".CFG", program}) {
      SCOPED_TRACE(file);
      const testing::ProgramRun answer =
          RunAs(box, program, {"-s", "QX", "76", file, "upload.txt"});
      EXPECT_NE(Utf8FromCp437(answer.Out).find("Scannen: " + file + kRefused + "\r\n"),
                std::string::npos)
          << answer.Out;
      EXPECT_TRUE(Files(box) == before) << "a file of the box changed";

      const testing::ProgramRun upload =
          RunAs(box, program, {"-s", "QX", "76", "answer.txt", file});
      EXPECT_EQ(upload.Out.find(kRefused.substr(0, 20)), std::string::npos) << upload.Out;
      box.Remove("answer.txt");
      EXPECT_TRUE(Files(box) == before) << "a file of the box changed";

      const testing::ProgramRun filter = RunAs(box, program, {"-f", "QX", file});
      EXPECT_NE(Utf8FromCp437(filter.Out).find("Filtern: " + file + kRefused + "\r\n"),
                std::string::npos)
          << filter.Out;
      EXPECT_EQ(filter.Out.find("User: "), std::string::npos) << filter.Out;
      EXPECT_TRUE(Files(box) == before) << "a file of the box changed";
    }
    EXPECT_NE(RunAs(box, program, {"-q", "Hans", "Wurst"}).Out.find("HANS WURST|TRUE||HUBER||0"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace wortsieb
