// A "-s" of the built program whose console is a pipe that the box reads
// slowly, killed while it waits for the pipe to take more: what reached the
// pipe ends with a whole line, wherever the kill came. Each round stops
// reading at another point, waits until the program waits for the pipe,
// and kills it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crash/crash_box.h"

namespace wortsieb::testing {
namespace {

// The state letter of a process ('S' while it sleeps in a write), from
// /proc.
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

std::string ReadUpTo(int fd, size_t bytes) {
  std::string got;
  char buffer[997];
  while (got.size() < bytes) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, bytes - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(ConsoleKillTest, AKillWhileThePipeIsFullLeavesOnlyWholeLines) {
  const std::string upload = RulesUpload(4, 1500, false);
  // Where the box stops reading: within the first lines, and in the
  // middle of the lines that tell of the rules.
  const size_t stalls[] = {700, 65536 + 4000, 3 * 65536 + 1234, 200000, 333333};
  for (const size_t stall : stalls) {
    SCOPED_TRACE("reading stops after " + std::to_string(stall) + " bytes");
    CrashBox box;
    box.Write("upload.txt", upload);
    int out = -1;
    const pid_t pid = box.Start(box.ScanArgs(), {}, "", &out);
    ASSERT_GT(pid, 0);
    std::string console = ReadUpTo(out, stall);
    // The program has filled the pipe and waits for it; 10 s at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int asleep = 0;
    while (asleep < 20 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      asleep = ProcessState(pid) == 'S' ? asleep + 1 : 0;
    }
    ::kill(pid, SIGKILL);
    CrashBox::WaitFor(pid);
    console += ReadUpTo(out, std::string::npos);
    ::close(out);
    ASSERT_GT(console.size(), stall) << "the run ended before the pipe was full";
    EXPECT_TRUE(console.ends_with("\r\n"))
        << "cut inside a line: ..." << console.substr(console.size() - 40);
  }
}

}  // namespace
}  // namespace wortsieb::testing
