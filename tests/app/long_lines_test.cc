// Memory stays bounded whatever the length of a line: the built program
// runs under an address-space limit far below the length of one line of
// its input, and still does its whole job. Scanning keeps the first 255
// characters of a line; filtering copies a line it cannot hold a piece at
// a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "scan_box.h"
#include "support/sanitizer_build.h"
#include "util/banner.h"

namespace wortsieb {
namespace {

using testing::Cp437Lines;
using testing::ScanBox;

constexpr rlim_t kAddressSpace = 64 << 20;

// A file of head, then length NUL bytes (a hole, so that it costs no disk),
// then tail.
void WriteWithHole(const std::string& path, const std::string& head, off_t length,
                   const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::lseek(fd, length, SEEK_CUR), static_cast<off_t>(head.size()) + length);
  ASSERT_EQ(::write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ::close(fd);
}

// ./wortsieb in the box under the address-space limit; the exit code.
int RunLimited(const ScanBox& box, const std::vector<std::string>& args) {
  const testing::ProgramRun run = box.Run(args, [] {
    const rlimit limit{kAddressSpace, kAddressSpace};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
  });
  if (run.ExitCode != 0) ADD_FAILURE() << run.Out;
  return run.ExitCode;
}

// True when the two files hold the same bytes (read a block at a time).
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::vector<char> p(1 << 20);
  std::vector<char> q(1 << 20);
  while (x && y) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) {
      return false;
    }
  }
  return x.eof() && y.eof();
}

TEST(LongLines, ScanningHoldsAtMostTheStartOfALine) {
  // Its shadow memory needs the address space.
  if (testing::kSanitizerBuild) GTEST_SKIP() << "an address-space limit does not fit the sanitizer";
  ScanBox box;
  const std::string head =
      Cp437Lines({"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln", ":PA+Meier"}) + ":Text ";
  WriteWithHole(box.Path("upload.txt"), head, off_t{512} << 20, Cp437Lines({"", ":f?", "#"}));
  EXPECT_EQ(RunLimited(box, {"-s", "QX", "76", "answer.txt", "upload.txt"}), 0);
  const std::string answer = box.Read("answer.txt");
  EXPECT_NE(answer.find("\r\n:PA+MEIER\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find(":# Eingestellte Filter:"), std::string::npos);
}

TEST(LongLines, FilteringCopiesALineItCannotHold) {
  if (testing::kSanitizerBuild) GTEST_SKIP() << "an address-space limit does not fit the sanitizer";
  const off_t kLine = off_t{128} << 20;
  const std::string head = Cp437Lines({"#CMD", ":UHans Wurst", "#P0001", "VKarl Meier @ XY",
                                       "AHans Wurst @ QX", "WHallo"}) +
                           ":Text ";
  const std::string tail = Cp437Lines({"", "#P0002", "VEva Huber @ XY", "WAntwort", ":kurz", "#"});
  struct Case {
    const char* Kind;    // of the rule for MEIER; "" for none that matches
    std::string Result;  // "" for: the file unchanged
  };
  const std::string second = Cp437Lines({"#P0002", "VEva Huber @ XY", "WAntwort", ":kurz", "#"});
  const std::vector<Case> cases = {
      {"", ""},
      {"pa", Cp437Lines({"#CMD", ":UHans Wurst", "#P0001", "VKarl Meier @ XY", "AHans Wurst @ QX",
                         "WHallo", ":canceled by " + std::string(BannerText())}) +
                 second},
      {"PA", Cp437Lines({"#CMD", ":UHans Wurst"}) + second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    ScanBox box;
    testing::StoreRules(box, {{"HANS WURST", "", *c.Kind ? "MEIER" : "NIEMAND", "",
                               *c.Kind ? c.Kind : "PA", static_cast<uint8_t>(c.Kind[0] == 'P')}});
    WriteWithHole(box.Path("ex.txt"), head, kLine, tail);
    WriteWithHole(box.Path("original.txt"), head, kLine, tail);
    EXPECT_EQ(RunLimited(box, {"-f", "QX", "ex.txt"}), 0);
    if (c.Result.empty()) {
      EXPECT_TRUE(SameBytes(box.Path("ex.txt"), box.Path("original.txt")));
    } else {
      const std::string result = box.Read("ex.txt");
      EXPECT_TRUE(result == c.Result) << result.size() << " bytes";  // never print a long line
    }
    EXPECT_FALSE(box.Exists("ex.tmp"));
  }
}

}  // namespace
}  // namespace wortsieb
