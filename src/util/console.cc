#include "util/console.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "util/posix_io.h"
#include "util/progress_gather.h"
#include "util/terminal_text.h"

namespace wortsieb {
namespace {

struct Console {
  Console() { Probe(); }
  // Looks at what standard output is now.
  void Probe() {
    LineByLine = TerminalText::StandardOutputIsTerminal();
    if (!LineByLine) {
      Terminal.reset();
    } else if (!Terminal) {
      Terminal = std::make_unique<TerminalText>(TerminalText::LocaleCodeset());
    }
  }
  std::string Pending;
  bool LineByLine = false;
  std::unique_ptr<TerminalText> Terminal;  // set on a terminal only
  // Texts shown in place that wait at the end of Pending (file or pipe).
  ProgressGather Progress;

  // Bytes as they stand.
  void Add(std::string_view bytes) { Pending.append(bytes); }
  // A text, shown as glyphs on a terminal.
  void Append(std::string_view text) {
    if (Terminal) {
      Add(Terminal->Show(text));
    } else {
      Add(text);
    }
  }
  void EndLine(std::string_view text) {
    Append(text);
    Pending.append("\r\n");
  }
};

Console& TheConsole() {
  static Console console;
  return console;
}

// A process killed in the middle of a write leaves what the system took of
// it so far. A pipe takes a write of at most PIPE_BUF bytes (4096 here) all
// or nothing, and a file takes a write that stays inside one of its 4 KB
// pages all or nothing (the system looks for a kill only between pages).
// So every write is a run of whole lines that fits into that much, and in a
// file it ends at the page boundary at the latest: a kill leaves no half
// line behind. Only a line longer than that, or one that crosses a page
// boundary of the file, goes out in a write of its own that could be cut.
constexpr size_t kWholeWrite = 4096;

// The bytes of text, from its start, that the next write takes when room
// bytes fit into it.
size_t NextWrite(std::string_view text, size_t room) {
  if (text.size() <= room && (text.empty() || text.back() == '\n')) return text.size();
  const size_t last_end = text.substr(0, std::min(room, text.size())).rfind('\n');
  if (last_end != std::string_view::npos) return last_end + 1;
  // No whole line fits: the first one alone; else texts shown in place,
  // each ended by CR, as many whole ones as fit; else a text without a
  // line end as it is.
  const size_t first_end = text.find('\n');
  if (first_end != std::string_view::npos) return first_end + 1;
  const size_t last_return = text.substr(0, std::min(room, text.size())).rfind('\r');
  return last_return == std::string_view::npos ? text.size() : last_return + 1;
}

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteOut(std::string& pending) {
  const std::string_view all(pending);
  // Where in its file standard output stands; a pipe or a terminal has no
  // place (-1), and every write there may take kWholeWrite bytes.
  off_t place = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  for (size_t at = 0; at < all.size();) {
    const size_t room =
        place < 0 ? kWholeWrite : kWholeWrite - static_cast<size_t>(place) % kWholeWrite;
    const size_t size = NextWrite(all.substr(at), room);
    if (!WriteFully(STDOUT_FILENO, all.data() + at, size)) break;
    at += size;
    if (place >= 0) place += static_cast<off_t>(size);
  }
  pending.clear();
}

// Everything gathered goes out.
void PutOutAll(Console& console) {
  WriteOut(console.Pending);
  console.Progress.WentOut();
}

// Texts shown in place that still wait go out, with what was gathered
// before them, just as if each had gone out when it was shown: nothing
// written after them can come before them or take them along.
void SettleProgress(Console& console) {
  if (console.Progress.Waiting()) PutOutAll(console);
}

}  // namespace

void ConsoleWrite(std::string_view cp437_text) {
  Console& console = TheConsole();
  SettleProgress(console);
  // A CR that ends the text is the program's own: back to the start of
  // the line, for a line that shows progress in place.
  const bool returns = !cp437_text.empty() && cp437_text.back() == '\r';
  if (returns) cp437_text.remove_suffix(1);
  console.Append(cp437_text);
  if (returns) console.Add("\r");
}

void ConsoleLine(std::string_view cp437_text) {
  Console& console = TheConsole();
  SettleProgress(console);
  console.EndLine(cp437_text);
  if (console.LineByLine || console.Pending.size() >= kConsoleBatch) WriteOut(console.Pending);
}

void ConsoleShowNow(std::string_view cp437_text) {
  Console& console = TheConsole();
  // Behind texts shown in place that wait, this one waits as well.
  const bool returns = !cp437_text.empty() && cp437_text.back() == '\r';
  if (returns) cp437_text.remove_suffix(1);
  console.Append(cp437_text);
  if (returns) console.Add("\r");
  if (console.LineByLine || console.Progress.Gathered(cp437_text.size() + (returns ? 1 : 0))) {
    PutOutAll(console);
  }
}

void ConsoleShowWaiting() { SettleProgress(TheConsole()); }

void ConsoleFlush() {
  Console& console = TheConsole();
  PutOutAll(console);
  console.Probe();
}

}  // namespace wortsieb
