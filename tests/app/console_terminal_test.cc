// The console on the sysop's terminal: the built program runs under a
// pseudo-terminal, and text that users sent is shown as code page 437
// glyphs in the terminal's character set, and names typed there are read
// back in it; into a file the protocol keeps its code page 437 bytes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "scan_box.h"
#include "util/cp437.h"

namespace wortsieb {
namespace {

using testing::ScanBox;
using testing::Upload;

// Runs ./wortsieb in the box with a raw pseudo-terminal as standard output
// (no line-end translation) and the locale given; returns what the
// terminal received.
std::string RunOnTerminal(const ScanBox& box, const std::vector<std::string>& args,
                          const char* locale) {
  termios raw{};
  ::cfmakeraw(&raw);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << errno;
    return "";
  }
  if (pid == 0) {
    if (::chdir(box.Path("").c_str()) != 0) ::_exit(126);
    ::setenv("LC_ALL", locale, 1);
    std::vector<std::string> copies = args;
    std::string program = "./wortsieb";
    std::vector<char*> argv = {program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      shown.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed the terminal
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return shown;
}

bool HoldsControlBytes(const std::string& bytes) {
  // CR and LF only as the line ends.
  std::string rest = bytes;
  for (size_t at; (at = rest.find("\r\n")) != std::string::npos;) rest.erase(at, 2);
  for (char c : rest) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

TEST(ConsoleTerminal, UserTextCannotDriveTheTerminal) {
  ScanBox box;
  // A rule that would retitle and clear the terminal, and one with umlauts.
  const std::string hostile = "\x1b]0;Titel\x07\x1b[2J";
  box.Write("upload.txt", Upload({"#P0001", "VHans Wurst @ QX", "AFilter @ QX", "WRegeln",
                                  ":PW+" + hostile, ":PW+Grüße", "#"}));
  const std::vector<std::string> args = {"-s", "QX", "76", "answer.txt", "upload.txt"};

  // The terminal gets the glyphs: arrows for ESC, a bullet for BEL.
  const std::string utf8 = RunOnTerminal(box, args, "C.UTF-8");
  EXPECT_FALSE(HoldsControlBytes(utf8)) << utf8;
  EXPECT_NE(utf8.find("Speichere: HANS WURST"), std::string::npos) << utf8;
  EXPECT_NE(utf8.find("\xE2\x86\x90]0;TITEL\xE2\x80\xA2\xE2\x86\x90[2J"), std::string::npos)
      << utf8;
  EXPECT_NE(utf8.find("GR\xC3\x9C\xC3\x9F"
                      "E"),
            std::string::npos)
      << utf8;  // GRÜßE
  EXPECT_NE(utf8.find("\r\n"), std::string::npos);

  // A terminal of plain ASCII: what it cannot show is a question mark.
  const std::string ascii = RunOnTerminal(box, args, "C");
  EXPECT_FALSE(HoldsControlBytes(ascii)) << ascii;
  EXPECT_NE(ascii.find("?]0;TITEL??[2J"), std::string::npos) << ascii;
  EXPECT_NE(ascii.find("GR??E"), std::string::npos) << ascii;
  for (char c : ascii) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

  // Into a file the protocol keeps the bytes as they are.
  const testing::ProgramRun run = box.Run(args);
  EXPECT_NE(run.Out.find("\x1b]0;TITEL\x07\x1b[2J"), std::string::npos);
  EXPECT_NE(run.Out.find("GR\x9A\xE1"
                         "E"),
            std::string::npos);
}

// The names of "-q" and "-d" typed on the terminal are read in its
// character set; from a file or a pipe, arguments are code page 437 bytes.
TEST(ConsoleTerminal, NamesTypedOnTheTerminalAreReadInItsCharacterSet) {
  ScanBox box;
  box.Write("upload.txt",
            Upload({"#P0001", "VJörg Müller @ QX", "AFilter @ QX", "WRegeln", ":PA+Meier", "#"}));
  ASSERT_NE(box.Run({"-s", "QX", "76", "answer.txt", "upload.txt"}).Out.find("Speichere: J"),
            std::string::npos);
  const std::string listed = "J\xC3\x96RG M\xC3\x9CLLER|TRUE||MEIER||0\r\n";  // JÖRG MÜLLER
  const std::string typed_first = "J\xC3\xB6rg";                              // Jörg
  const std::string typed_last = "M\xC3\xBCller";                             // Müller

  // UTF-8 typed on a UTF-8 terminal: found, and the echo shows the names.
  const std::string shown = RunOnTerminal(box, {"-q", typed_first, typed_last}, "C.UTF-8");
  EXPECT_NE(shown.find("-q " + typed_first + " " + typed_last + " \r\n"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(listed), std::string::npos) << shown;
  // A terminal of plain ASCII cannot have typed them: the bytes stay.
  EXPECT_EQ(RunOnTerminal(box, {"-q", typed_first, typed_last}, "C").find("MEIER"),
            std::string::npos);
  // Into a file the same arguments are bytes, and only code page 437 ones
  // name the user.
  EXPECT_EQ(box.Run({"-q", typed_first, typed_last}).Out.find("MEIER"), std::string::npos);
  EXPECT_NE(box.Run({"-q", Cp437("Jörg"), Cp437("Müller")}).Out.find(Cp437("JÖRG MÜLLER|")),
            std::string::npos);

  // "-d" the same way: the rule goes.
  const std::string deleted = RunOnTerminal(box, {"-d", typed_first, typed_last}, "C.UTF-8");
  EXPECT_NE(deleted.find("L\xC3\xB6sche: J\xC3\x96RG M\xC3\x9CLLER\r\n"), std::string::npos)
      << deleted;
  EXPECT_EQ(box.Run({"-l"}).Out.find("MEIER"), std::string::npos);
}

}  // namespace
}  // namespace wortsieb
