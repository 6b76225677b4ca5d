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

// Held lines are kept as they are up to this many bytes, which most holds
// never pass, and packed beyond: packing takes some time for every line,
// and spares room only where many lines are held.
constexpr size_t kPlainHeld = size_t{8} << 20;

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
  size_t HeldFrom = 0;  // where the lines of the outermost hold begin
  // Held lines beyond the first kPlainHeld bytes go into Lines, packed.
  bool Packing = false;
  HeldLines Lines;
  bool LineByLine = false;
  std::unique_ptr<TerminalText> Terminal;  // set on a terminal only

  // Bytes as they stand.
  void Add(std::string_view bytes) {
    if (Packing) {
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
    if (Held > 0 && !Packing && Pending.size() >= HeldFrom + kPlainHeld) Packing = true;
    if (!Packing) {
      Append(text);
      Pending.append("\r\n");
    } else if (Terminal) {
      Lines.AppendLine(Terminal->Show(text));
    } else {
      Lines.AppendLine(text);
    }
  }
  size_t HeldBytes() const {
    if (Held == 0) return 0;
    return (Pending.size() >= HeldFrom ? Pending.size() - HeldFrom : 0) + Lines.Bytes();
  }
  void DropHeld() {
    if (HeldFrom <= Pending.size()) Pending.resize(HeldFrom);
    Lines.Clear();
    Packing = false;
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

// The packed held lines behind what is pending, going out in pieces as
// they are unpacked; none is packed afterwards.
void PutOutPacked(Console& console) {
  if (!console.Lines.Empty()) console.Lines.PutOut(console.Pending, kWritePiece, WriteOut);
  console.Packing = false;
}

// Everything gathered goes out, held or not; what is held from now on
// begins anew.
void PutOutAll(Console& console) {
  PutOutPacked(console);
  WriteOut(console.Pending);
  console.HeldFrom = 0;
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
  if (console.Held++ == 0) {
    console.HeldFrom = console.Pending.size();
    console.Packing = false;
    console.Lines.Clear();
  }
}

void ConsoleRelease(bool keep) {
  Console& console = TheConsole();
  if (console.Held == 0) return;
  if (!keep) console.DropHeld();
  --console.Held;
  if (console.Held == 0) PutOutPacked(console);
  if (console.Held == 0 && (console.LineByLine || console.Pending.size() >= kConsoleBatch)) {
    WriteOut(console.Pending);
  }
  // The changes told are in the table (or were dropped with their lines):
  // a safe point as well.
  if (console.Held == 0) StopIfSignalled();
}

size_t ConsoleHeldBytes() { return TheConsole().HeldBytes(); }

void ConsoleReserve(size_t bytes) {
  Console& console = TheConsole();
  // The plain part, with room for the line that passes it.
  const size_t plain = std::min(bytes, kPlainHeld + kConsoleBatch);
  console.Pending.reserve(console.Pending.size() + plain);
  console.Lines.Reserve(bytes - plain);
}

void ConsoleShowNow(std::string_view cp437_text) {
  ConsoleWrite(cp437_text);
  PutOutAll(TheConsole());
}

void ConsoleFlush() {
  Console& console = TheConsole();
  PutOutAll(console);
  console.Probe();
}

}  // namespace wortsieb
