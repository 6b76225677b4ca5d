// Support for the fuzz targets: a box directory of their own under
// /dev/shm (or TMPDIR) that holds the installation's wortsieb.KEY and a
// configuration with sysops, and whole program runs inside the fuzzing
// process. A run stops the way the program stops (StopProgram), but by
// throwing back to the target instead of ending the process, so that an
// early stop (the line limit, memory) is an ordinary outcome and not a
// finding. The console goes to /dev/null unless WORTSIEB_FUZZ_CONSOLE is
// set (when a finding is replayed by hand).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_sequence.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/tree_check.h"
#include "util/exit_steps.h"

namespace wortsieb::fuzzing {

struct ProgramStopped {
  int Code;
};

[[noreturn]] inline void ThrowStop(int code) { throw ProgramStopped{code}; }

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The sysops of every fuzzed box: Hans Wurst, the sender of the seeds, is
// one, so that the sysop commands are reached too.
inline constexpr std::string_view kFuzzConfig =
    "OPA Hans Wurst @ QX\r\nopa=Eva Huber, Karl Meier\r\n";

// The targets keep their box for the whole process; it is removed when the
// process ends normally (libFuzzer ends every run and every fork-mode job
// through exit), so that campaigns leave no boxes behind.
inline void RemoveBoxAtExit(const std::string& dir) {
  static std::vector<std::string>* dirs = [] {
    auto* made = new std::vector<std::string>();
    std::atexit([] {
      for (const std::string& d : *dirs) {
        std::error_code ignored;
        std::filesystem::remove_all(d, ignored);
      }
    });
    return made;
  }();
  dirs->push_back(dir);
}

class FuzzBox {
 public:
  FuzzBox() {
    const char* shm = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : shm) + "/wsfuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    RemoveBoxAtExit(dir_);
    WriteBytes(Path("wortsieb.KEY"), ReadBytes(WORTSIEB_SOURCE_DIR "/data/wortsieb.KEY"));
    WriteBytes(Path("wortsieb.CFG"), kFuzzConfig);
    // The program's own file: start-up finds the box by it.
    WriteBytes(Path("wortsieb"), "");
    if (std::getenv("WORTSIEB_FUZZ_CONSOLE") == nullptr) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
      }
    }
    SetStopHandler(ThrowStop);
  }
  FuzzBox(const FuzzBox&) = delete;
  FuzzBox& operator=(const FuzzBox&) = delete;
  ~FuzzBox() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // One whole run of the program in this box, as the box software starts
  // it ("wortsieb" beside its files); returns its exit code.
  int Run(std::vector<std::string> args) const {
    std::vector<std::string> all{Path("wortsieb")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    try {
      return RunProgram(static_cast<int>(all.size()), argv.data());
    } catch (const ProgramStopped& stop) {
      return stop.Code;
    }
  }

  // "-s QX 76 answer.txt upload.txt" and "-f QX exchange.txt" in the box.
  int Scan() const { return Run({"-s", "QX", "76", Path("answer.txt"), Path("upload.txt")}); }
  int Filter() const { return Run({"-f", "QX", Path("exchange.txt")}); }

  // Removes every file but the program's, the key file and the configuration.
  void ResetFiles() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name == "wortsieb" || name == "wortsieb.KEY" || name == "wortsieb.CFG") continue;
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }

  // The rule table's files, saved once and put back before every input
  // (with every other file a run left removed), so that every input meets
  // the same box.
  void SaveTable() {
    dat_ = ReadBytes(Path("wortsieb.DAT"));
    ix_ = ReadBytes(Path("wortsieb.IX"));
    if (dat_.empty() || ix_.empty()) std::abort();
  }
  void RestoreTable() const {
    ResetFiles();
    WriteBytes(Path("wortsieb.DAT"), dat_);
    WriteBytes(Path("wortsieb.IX"), ix_);
  }

  // Stores the rules of an upload by scanning it, and saves the table.
  void FillTable(std::string_view upload) {
    ResetFiles();
    WriteBytes(Path("upload.txt"), upload);
    Scan();
    SaveTable();
  }

 private:
  std::string dir_;
  std::string dat_;
  std::string ix_;
};

// After a run on a sound table: the table opens and its indexes are
// sound. A fault is a finding (abort, with the fault on standard error).
inline void CheckTableSound(const FuzzBox& box) {
  StartEngine(0, 0);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, box.Path("wortsieb"));
  std::string fault;
  if (!IsamSucceeded) {
    fault = "the table does not open after the run: " + std::to_string(IsamError);
  } else {
    fault = CheckAllIndexTrees(file);
    CloseIndexedFile(file);
  }
  StopEngine();
  ClearExitSteps();
  ForgetEngineExitStep();
  if (!fault.empty()) {
    std::fprintf(stderr, "unsound table: %s\n", fault.c_str());
    std::abort();
  }
}

// Lines of text as an exchange file: CR LF after each.
inline std::string CrLf(const std::vector<std::string_view>& lines) {
  std::string bytes;
  for (std::string_view line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

// The upload that fills the table of every fuzzed box before the first
// input: rules of Hans Wurst of every kind, patterns plain and with
// classes, and a rule of another user.
inline std::string RuleUpload() {
  return CrLf({"#P0001",
               "VHans Wurst @ QX",
               "AWortsieb @ QX",
               "WFilter",
               "E199703281504",
               ":PA+Karl Meier @ XY",
               ":pa+Otto",
               ":PW+Verkaufe",
               ":pw+^RE:RE:",
               ":GA+Test.Gruppe, Gast[0-9]",
               ":gw+Test.Gruppe, Werbung",
               ":GA+Andere.Gruppe, Meier",
               ":PA+X*",
               ":zl=60",
               "#P0002",
               "VKarl Meier @ QX",
               "AWortsieb @ QX",
               "WFilter",
               "E199703281505",
               ":PA+Wurst",
               "#"});
}

// The box of the fuzzing process, made at the first input with the table
// RuleUpload fills; each input starts from that table by RestoreTable.
inline FuzzBox& FilledBox() {
  static FuzzBox* box = [] {
    auto* made = new FuzzBox();
    made->FillTable(RuleUpload());
    return made;
  }();
  return *box;
}

}  // namespace wortsieb::fuzzing
