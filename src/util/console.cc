#include "util/console.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "util/held_lines.h"
#include "util/posix_io.h"
#include "util/stop_signals.h"
#include "util/terminal_text.h"

namespace wortsieb {
namespace {

struct Console {
  Console() { Probe(); }
  // Looks at what standard output is now.
  void Probe() {
    LineByLine = ::isatty(STDOUT_FILENO) == 1;
    if (!LineByLine) {
      Terminal.reset();
    } else if (!Terminal) {
      Terminal = std::make_unique<TerminalText>(TerminalText::LocaleCodeset());
    }
  }
  std::string Pending;
  int Held = 0;
  HeldLines Lines;  // what was written since the outermost hold began
  bool LineByLine = false;
  std::unique_ptr<TerminalText> Terminal;  // set on a terminal only

  // Bytes as they stand.
  void Add(std::string_view bytes) {
    if (Held > 0) {
      Lines.Append(bytes);
    } else {
      Pending.append(bytes);
    }
  }
  // A text, shown as glyphs on a terminal.
  void Append(std::string_view text) {
    if (Terminal) {
      Add(Terminal->Show(text));
    } else {
      Add(text);
    }
  }
  void EndLine(std::string_view text) {
    if (Held > 0 && !Terminal) {
      Lines.AppendLine(text);
    } else if (Held > 0) {
      Lines.AppendLine(Terminal->Show(text));
    } else {
      Append(text);
      Pending.append("\r\n");
    }
  }
};

Console& TheConsole() {
  static Console console;
  return console;
}

// Lines held for long go out in pieces of this size: the system takes a
// file's bytes in steady time in pieces like these, while one write of
// many megabytes now and then stalls for many times as long.
constexpr size_t kWritePiece = size_t{1} << 20;

// A closed console is no reason to stop the job: a failed write is dropped.
void WriteOut(std::string& pending) {
  for (size_t at = 0; at < pending.size(); at += kWritePiece) {
    if (!WriteFully(STDOUT_FILENO, pending.data() + at, std::min(kWritePiece, pending.size() - at)))
      break;
  }
  pending.clear();
}

// The held lines behind what is pending, going out in pieces as they are
// unpacked; nothing is held afterwards.
void PutOutHeld(Console& console) {
  if (!console.Lines.Empty()) console.Lines.PutOut(console.Pending, kWritePiece, WriteOut);
}

}  // namespace

void ConsoleWrite(std::string_view cp437_text) {
  Console& console = TheConsole();
  // A CR that ends the text is the program's own: back to the start of
  // the line, for a line that shows progress in place.
  const bool returns = !cp437_text.empty() && cp437_text.back() == '\r';
  if (returns) cp437_text.remove_suffix(1);
  console.Append(cp437_text);
  if (returns) console.Add("\r");
}

void ConsoleLine(std::string_view cp437_text) {
  // Between two steps of the job: a safe point to stop at. Before the line,
  // not after it, since some steps announce themselves ("Lösche: ") and
  // then act.
  StopIfSignalled();
  Console& console = TheConsole();
  console.EndLine(cp437_text);
  if (console.Held == 0 && (console.LineByLine || console.Pending.size() >= kConsoleBatch)) {
    WriteOut(console.Pending);
  }
}

void ConsoleHold() {
  Console& console = TheConsole();
  if (console.Held++ == 0) console.Lines.Clear();
}

void ConsoleRelease(bool keep) {
  Console& console = TheConsole();
  if (console.Held == 0) return;
  if (!keep) console.Lines.Clear();
  --console.Held;
  if (console.Held == 0) PutOutHeld(console);
  if (console.Held == 0 && (console.LineByLine || console.Pending.size() >= kConsoleBatch)) {
    WriteOut(console.Pending);
  }
  // The changes told are in the table (or were dropped with their lines):
  // a safe point as well.
  if (console.Held == 0) StopIfSignalled();
}

size_t ConsoleHeldBytes() {
  const Console& console = TheConsole();
  return console.Held == 0 ? 0 : console.Lines.Bytes();
}

void ConsoleReserve(size_t bytes) {
  Console& console = TheConsole();
  console.Lines.Reserve(bytes);
}

void ConsoleShowNow(std::string_view cp437_text) {
  ConsoleWrite(cp437_text);
  Console& console = TheConsole();
  PutOutHeld(console);
  WriteOut(console.Pending);
}

void ConsoleFlush() {
  Console& console = TheConsole();
  PutOutHeld(console);
  WriteOut(console.Pending);
  console.Probe();
}

}  // namespace wortsieb
