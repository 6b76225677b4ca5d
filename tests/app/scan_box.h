// A box directory for tests of the built program (the shipped one), in
// which the program runs as the box starts it. Console output is captured
// as bytes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/box_dir.h"
#include "util/cp437.h"

namespace wortsieb::testing {

struct ProgramRun {
  std::string Out;  // standard output, bytes
  int ExitCode = -1;
};

class ScanBox : public BoxDir {
 public:
  ScanBox() : BoxDir("wsscan") {}

  // Starts ./wortsieb with the arguments inside the box directory, its
  // standard output going to the file out_name. A run that hangs is ended
  // by SIGALRM after kRunLimitSeconds (exit code 142), so that a hang fails
  // its test instead of stalling the suite. prepare, when given, is a step
  // of the test's own in the child just before the program starts (a
  // resource limit, say), so that a fault can be injected into the real
  // program.
  static constexpr unsigned kRunLimitSeconds = 120;
  pid_t Start(const std::vector<std::string>& args, const std::string& out_name,
              const std::function<void()>& prepare = {}) const {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(kRunLimitSeconds);
      const int fd = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (prepare) prepare();
      ExecInBox(fd, args);
    }
    return pid;
  }

  // Waits for a run Start began: its exit code, or 128 + the signal that
  // ended it.
  static int Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return ExitCodeOf(status);
  }

  // Runs ./wortsieb with the arguments to the end.
  ProgramRun Run(const std::vector<std::string>& args,
                 const std::function<void()>& prepare = {}) const {
    ProgramRun run;
    const std::string out_name = Path(".stdout");
    run.ExitCode = Finish(Start(args, out_name, prepare));
    run.Out = Read(".stdout");
    std::filesystem::remove(out_name);
    return run;
  }

  // "-s box ul answer.txt upload.txt" on the given upload.
  ProgramRun Scan(const std::string& upload, const std::string& box = "QX",
                  const std::string& ul = "76") const {
    Write("upload.txt", upload);
    return Run({"-s", box, ul, "answer.txt", "upload.txt"});
  }
};

// Lines of a CR LF text; a final piece without CR LF is a line too. Sets
// *all_crlf to false when a line ends otherwise or holds a CR or an LF.
inline std::vector<std::string> CrLfLines(const std::string& bytes, bool* all_crlf = nullptr) {
  std::vector<std::string> lines;
  bool sound = true;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    const std::string line =
        bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos || line.find_first_of("\r\n") != std::string::npos) sound = false;
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  if (all_crlf != nullptr) *all_crlf = sound;
  return lines;
}

// An upload: the lines (UTF-8 in the test, CP437 in the file) with CR LF.
inline std::string Upload(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += Cp437(line) + "\r\n";
  return bytes;
}

// The console lines of the commands and of scanning, in order, as UTF-8.
inline std::vector<std::string> ActionLines(const std::string& out) {
  std::vector<std::string> picked;
  for (const std::string& line : CrLfLines(out)) {
    const std::string text = Utf8FromCp437(line);
    for (const char* prefix : {"Speichere: ", "Lösche: ", "PM an: ", "Scannen: "}) {
      if (text.rfind(prefix, 0) == 0) {
        picked.push_back(text);
        break;
      }
    }
  }
  return picked;
}

// "E" + YYYYMMDDhhmm of the run, taken from the program's date line
// ("DD.MM.YYYY HH:MM:SS", the third line of its console output).
inline std::string DateLineOf(const std::string& out) {
  const std::vector<std::string> lines = CrLfLines(out);
  if (lines.size() < 3 || lines[2].size() < 16) return "E?";
  const std::string& d = lines[2];
  return "E" + d.substr(6, 4) + d.substr(3, 2) + d.substr(0, 2) + d.substr(11, 2) + d.substr(14, 2);
}

// Compares the answer file with the expected lines (UTF-8). "#O-######"
// stands for any message number of its form and "E" for the run's date
// line; every line must end with CR LF.
inline void ExpectAnswer(const ScanBox& box, const ProgramRun& run,
                         const std::vector<std::string>& expected) {
  bool all_crlf = false;
  const std::vector<std::string> lines = CrLfLines(box.Read("answer.txt"), &all_crlf);
  EXPECT_TRUE(all_crlf) << "every line of the answer file ends with CR LF, none holds CR or LF";
  static const std::regex kNumber("#O-[0-8][0-9]{5}");
  const std::string date = DateLineOf(run.Out);
  for (size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
    SCOPED_TRACE("answer line " + std::to_string(i + 1));
    if (i >= lines.size()) {
      ADD_FAILURE() << "missing: " << expected[i];
      continue;
    }
    const std::string got = Utf8FromCp437(lines[i]);
    if (i >= expected.size()) {
      ADD_FAILURE() << "extra: " << got;
      continue;
    }
    if (expected[i] == "#O-######") {
      EXPECT_TRUE(std::regex_match(got, kNumber)) << got;
    } else if (expected[i] == "E") {
      EXPECT_EQ(got, date);
    } else {
      EXPECT_EQ(got, expected[i]);
    }
  }
}

}  // namespace wortsieb::testing
