// The answer file of "-s" is complete or not there at all: the built
// program runs with its file size limited (a full disk) and with a device
// that refuses every byte as its answer file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scan_box.h"
#include "util/text.h"

namespace wortsieb {
namespace {

using testing::ScanBox;
using testing::Upload;

// A command mail whose answer is long: every line is a refused command.
std::string UploadWithLongAnswer() {
  std::vector<std::string> lines = {"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln"};
  for (int i = 0; i < 2000; ++i) lines.emplace_back(":PW+");
  lines.emplace_back("#");
  return Upload(lines);
}

// The files of the box besides the program, its key file and its table.
std::vector<std::string> OtherFiles(const ScanBox& box) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(box.Path(""))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("wortsieb", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AnswerFile, FullDiskLeavesNoAnswerAndSaysSo) {
  ScanBox box;
  box.Write("upload.txt", UploadWithLongAnswer());
  box.Write("answer.txt", "an answer of an earlier run\r\n");
  // Room for the table's files, not for the answer (some 50 KB).
  const testing::ProgramRun run = box.Run({"-s", "QX", "76", "answer.txt", "upload.txt"}, [] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40000, 40000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(testing::ActionLines(run.Out),
            std::vector<std::string>{"Scannen: answer.txt konnte nicht geschrieben werden!"});
  EXPECT_EQ(OtherFiles(box), std::vector<std::string>{"upload.txt"});

  // With room enough the same scan writes the whole answer, and no more.
  const testing::ProgramRun again = box.Run({"-s", "QX", "76", "answer.txt", "upload.txt"});
  EXPECT_EQ(testing::ActionLines(again.Out), std::vector<std::string>{});
  const std::vector<std::string> answer = testing::CrLfLines(box.Read("answer.txt"));
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.back(), "#");
  EXPECT_EQ(answer.size(), 2u + 4u + 2 * 2000u + 1u + 1u);
  EXPECT_EQ(OtherFiles(box), (std::vector<std::string>{"answer.txt", "upload.txt"}));
}

// A device as the answer file is written into, never deleted or replaced:
// one that takes no byte (as /dev/full) gives the console line, one that
// takes everything (as /dev/null) none. The devices are made in the box,
// so that no fault can touch the system's own.
TEST(AnswerFile, DevicesAreWrittenIntoAndKept) {
  struct Case {
    const char* Name;
    unsigned Minor;  // of the memory devices, major 1
    std::vector<std::string> Said;
  };
  const std::vector<Case> cases = {
      {"full", 7, {"Scannen: full konnte nicht geschrieben werden!"}},
      {"null", 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    if (::mknod(box.Path(c.Name).c_str(), S_IFCHR | 0666, makedev(1, c.Minor)) != 0) {
      GTEST_SKIP() << "no device can be made here";
    }
    box.Write("upload.txt", UploadWithLongAnswer());
    const testing::ProgramRun scan = box.Run({"-s", "QX", "76", c.Name, "upload.txt"});
    EXPECT_EQ(scan.ExitCode, 0);
    EXPECT_EQ(testing::ActionLines(scan.Out), c.Said);
    struct stat st {};
    ASSERT_EQ(::stat(box.Path(c.Name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(box.Exists(std::string(c.Name) + ".tmp"));
  }
}

// An answer of more lines than a scan holds: the lines of the earlier
// mails wait outside memory, and the answer comes out in its order, the
// line-length lines in front, every mail in the order of the upload,
// without a file of its own left behind.
TEST(AnswerFile, AnAnswerOfManyMailsComesOutWholeAndInOrder) {
  constexpr int kMails = 1500;  // some 10,000 answer lines
  auto user = [](int n) {
    std::string digits = std::to_string(n);
    return "Nutzer" + std::string(4 - digits.size(), '0') + digits;
  };
  std::vector<std::string> lines;
  for (int n = 1; n <= kMails; ++n) {
    // The line length is another command: each mail runs on its own.
    for (const std::string& line :
         {"#P" + std::to_string(n), "V" + user(n) + " @ QX", std::string("AFilter @ QX"),
          std::string("WRegeln"), std::string(":zl=60"), ":PA+Regel" + std::to_string(n),
          std::string(":PW+")}) {
      lines.push_back(line);
    }
  }
  lines.emplace_back("#");
  ScanBox box;
  ASSERT_EQ(box.Scan(Upload(lines)).ExitCode, 0);
  const std::vector<std::string> answer = testing::CrLfLines(box.Read("answer.txt"));
  ASSERT_GE(answer.size(), 2U + kMails + 1U);
  EXPECT_EQ(answer[0], "#CMD");
  EXPECT_EQ(answer[1], ":PN");
  for (int n = kMails; n >= 1; --n) {
    ASSERT_EQ(answer[static_cast<size_t>(2 + kMails - n)], ":UW" + UpperCase(user(n)) + "=+60")
        << "the line-length lines, in descending order of users";
  }
  std::vector<std::string> recipients;
  int refused = 0;
  for (size_t i = 2 + kMails; i < answer.size(); ++i) {
    if (answer[i].rfind('A', 0) == 0) recipients.push_back(answer[i]);
    if (answer[i] == ":PW+") ++refused;
  }
  ASSERT_EQ(recipients.size(), static_cast<size_t>(kMails));
  for (int n = 1; n <= kMails; ++n) {
    ASSERT_EQ(recipients[static_cast<size_t>(n - 1)], "A" + user(n) + " @ QX") << "mail " << n;
  }
  EXPECT_EQ(refused, kMails) << "every mail's reply";
  EXPECT_EQ(answer.back(), "#");
  EXPECT_EQ(OtherFiles(box), (std::vector<std::string>{"answer.txt", "upload.txt"}));
}

}  // namespace
}  // namespace wortsieb
