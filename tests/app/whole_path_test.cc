// The program in a directory whose name holds blanks (also leading and
// trailing ones), ";", bytes above 127 or many characters: its table lies
// beside it under its name, a rebuild and a later call find what the first
// call stored, and no file of the table appears anywhere else, also not in a directory that the
// name would mean with its blanks removed or cut at a ";".
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_box.h"

namespace wortsieb::testing {
namespace {

namespace fs = std::filesystem;

// Runs `program` with the arguments in the directory `cwd`; standard
// output as bytes.
std::string RunIn(const std::string& cwd, const std::string& program,
                  const std::vector<std::string>& args, int& exit_code) {
  const std::string out_name = cwd + "/.stdout";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    std::vector<std::string> copies = args;
    copies.insert(copies.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream file(out_name, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  fs::remove(out_name);
  return out;
}

TEST(WholePathTest, TheTableLiesBesideTheProgramWhateverTheDirectoryIsCalled) {
  struct Case {
    std::string Directory;
    std::string Decoy;  // a directory the table must stay out of, or ""
  };
  const Case cases[] = {
      {"my box", "mybox"},
      {" my box", "mybox"},
      {"my box ", "mybox"},
      {"a;b", "a"},
      {"box; 2 ;", "box"},
      {"M\x81hle", ""},      // CP437 u-umlaut
      {"M\xC3\xBChle", ""},  // the same in UTF-8
      {"box.v2", ""},
      {std::string(180, 'x') + " " + std::string(60, 'y'), std::string(180, 'x')},
  };
  const std::string upload =
      Upload({"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln", ":PA+Meier", "#"});
  for (const Case& c : cases) {
    SCOPED_TRACE("directory \"" + c.Directory + "\"");
    ScanBox scratch;  // the working directory; the program lies below it
    const std::string root = scratch.Path("");
    const fs::path home = fs::path(root) / c.Directory;
    fs::create_directories(home);
    if (!c.Decoy.empty()) fs::create_directories(fs::path(root) / c.Decoy);
    fs::copy_file(scratch.Path("wortsieb"), home / "wortsieb");
    fs::permissions(home / "wortsieb", fs::perms::owner_all);
    fs::copy_file(scratch.Path("wortsieb.KEY"), home / "wortsieb.KEY");
    fs::remove(scratch.Path("wortsieb"));
    fs::remove(scratch.Path("wortsieb.KEY"));
    scratch.Write("upload.txt", upload);

    int exit_code = -1;
    const std::string scanned = RunIn(root, (home / "wortsieb").string(),
                                      {"-s", "QX", "76", "answer.txt", "upload.txt"}, exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(ActionLines(scanned).size(), 1u) << scanned;
    // A rebuild, and a call started by a relative path, find the stored rule.
    const std::string relative = "./" + c.Directory + "/wortsieb";
    RunIn(root, relative, {"-r"}, exit_code);
    EXPECT_EQ(exit_code, 0);
    const std::string listed = RunIn(root, relative, {"-l"}, exit_code);
    EXPECT_EQ(exit_code, 0);
    EXPECT_NE(listed.find("HANS WURST|TRUE||MEIER||0"), std::string::npos) << listed;

    EXPECT_TRUE(fs::exists(home / "wortsieb.DAT"));
    EXPECT_TRUE(fs::exists(home / "wortsieb.IX"));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.path().parent_path() == home) continue;
      const std::string ext = entry.path().extension().string();
      for (const char* table_ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) {
        EXPECT_NE(ext, table_ext) << entry.path();
      }
    }
    if (!c.Decoy.empty()) {
      EXPECT_TRUE(fs::is_empty(fs::path(root) / c.Decoy)) << c.Decoy;
    }
  }
}

}  // namespace
}  // namespace wortsieb::testing
