#include "filter/filter_file.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include "exchange/line_end.h"
#include "exchange/line_walk.h"
#include "exchange/piece_reader.h"
#include "filter/rule_matcher.h"
#include "store/unreadable_rules.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/file_replacement.h"
#include "util/gather_writer.h"
#include "util/line_list.h"
#include "util/program_path.h"
#include "util/stop_signals.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The value of a header line as its CountedString line holds it (255
// characters, the letter not counted), upper case and without blanks, into
// room kept from message to message.
void CleanField(std::string_view line_text, std::string& field) {
  UpperCaseWithoutBlanks(line_text.substr(1, kMaxCountedLength - 1), field);
}

class Filter {
 public:
  Filter(RuleMatcher& matcher, GatherWriter& out)
      : matcher_(matcher),
        out_(out),
        canceled_(":canceled by " + std::string(BannerText()) + std::string(kCrLf)) {}

  void Message(const ExchangePiece& message) {
    ReadFields(message);
    uint8_t delete_all = 0;
    if (Decide(message.Personal, delete_all)) {
      Caught(message, delete_all);
    } else {
      Copy(message);
    }
  }

  // A piece as it stands; a last line without line end gets CR LF.
  void Copy(const ExchangePiece& piece) {
    out_.Write(piece.Bytes);
    if (piece.Unended) out_.Write(kCrLf);
  }

  // A message too long to hold (kLong): read once for its fields and its
  // number of lines, then, unless it is dropped whole, once more to copy
  // it, a chunk at a time; flush hands each chunk to the file before the
  // next one is read. False when the file could not be read again.
  bool LongMessage(ExchangePieceReader& input, bool personal, FileReplacement& replacement) {
    FieldScan scan(*this, personal);
    LineWalk walk;
    for (std::string_view chunk; input.NextChunk(chunk);) walk.Feed(chunk, scan);
    if (walk.InLine()) scan.End();
    if (walk.LinesEnded() + (walk.InLine() ? 1 : 0) > kMaxLineListEntries) StopLineOverflow();
    uint8_t delete_all = 0;
    const bool caught = Decide(personal, delete_all);
    if (caught && delete_all != 0) return true;
    if (!input.RewindLong()) return false;
    const bool kept = CopyLong(input, caught, replacement);
    if (caught) out_.Write(canceled_);
    return kept;
  }

  // A long piece copied a chunk at a time; with skip_text_lines, its
  // lines that begin with ":" are left out.
  bool CopyLong(ExchangePieceReader& input, bool skip_text_lines, FileReplacement& replacement) {
    LineCopy copy{out_, skip_text_lines};
    LineWalk walk;
    for (std::string_view chunk; input.NextChunk(chunk);) {
      walk.Feed(chunk, copy);
      if (!replacement.Flush()) return false;
    }
    if (walk.InLine() && copy.Writing) out_.Write(kCrLf);
    return true;
  }

 private:
  // The lines of a long message as FieldLine needs them: the first bytes
  // of each, as many as a counted string holds.
  struct FieldScan {
    FieldScan(Filter& filter, bool personal) : Owner(filter) { filter.StartFields(personal); }
    void Begin(char /*first*/) { Line.clear(); }
    void Bytes(std::string_view bytes) {
      if (Line.size() <= kMaxCountedLength) {
        Line.append(bytes.substr(0, kMaxCountedLength + 1 - Line.size()));
      }
    }
    void Tail(std::string_view /*lf*/) {}
    void End() {
      std::string_view text = Line;
      while (!text.empty() && IsLineEndByte(text.back())) text.remove_suffix(1);
      Owner.FieldLine(text);
    }
    Filter& Owner;
    std::string Line;
  };

  struct LineCopy {
    void Begin(char first) { Writing = !(SkipTextLines && first == ':'); }
    void Bytes(std::string_view bytes) {
      if (Writing) Out.Write(bytes);
    }
    void Tail(std::string_view bytes) { Bytes(bytes); }
    void End() {}
    GatherWriter& Out;
    bool SkipTextLines;
    bool Writing = true;
  };

  // Whether the user's rules catch the message whose fields were read;
  // the console line of a caught message.
  bool Decide(bool personal, uint8_t& delete_all) {
    const bool caught = personal ? matcher_.MatchPersonalRules(sender_, subject_, delete_all)
                                 : matcher_.MatchGroupRules(group_, sender_, subject_, delete_all);
    if (caught) {
      line_.assign("Filtern: ");
      if (!personal) line_.append(group_).append(", ");
      line_.append(sender_).append(", ").append(subject_);
      ConsoleLine(line_);
    }
    return caught;
  }

  // Sender, subject and, for group mail, group: each from the first line
  // that begins with its letter.
  void StartFields(bool personal) {
    need_sender_ = need_subject_ = true;
    need_group_ = !personal;
    sender_.clear();
    subject_.clear();
    group_.clear();
  }
  bool NeedFields() const { return need_sender_ || need_subject_ || need_group_; }
  void FieldLine(std::string_view text) {
    if (text.empty()) return;
    if (text[0] == 'V' && need_sender_) {
      CleanField(text, sender_);
      need_sender_ = false;
    } else if (text[0] == 'W' && need_subject_) {
      CleanField(text, subject_);
      need_subject_ = false;
    } else if (text[0] == 'G' && need_group_) {
      CleanField(text, group_);
      need_group_ = false;
    }
  }
  void ReadFields(const ExchangePiece& message) {
    StartFields(message.Personal);
    size_t pos = 0;
    std::string_view text;
    std::string_view line;
    while (NeedFields() && NextLineOf(message.Bytes, pos, text, line)) FieldLine(text);
  }

  // Every line but the text lines, then the ":canceled by " line. The
  // lines kept one after the other go out as one piece.
  void Caught(const ExchangePiece& message, uint8_t delete_all) {
    if (delete_all != 0) return;
    const std::string_view bytes = message.Bytes;
    size_t kept_from = 0;  // where the lines being kept begin
    bool keeping = true;   // the message's first line is its block line
    ForEachLineStart(bytes, [&](size_t start) {
      const bool text_line = bytes[start] == ':';
      if (text_line == keeping) {
        if (keeping) out_.Write(bytes.substr(kept_from, start - kept_from));
        kept_from = start;
        keeping = !text_line;
      }
    });
    if (keeping) {
      out_.Write(bytes.substr(kept_from));
      if (message.Unended) out_.Write(kCrLf);
    }
    out_.Write(canceled_);
  }

  RuleMatcher& matcher_;
  GatherWriter& out_;
  const std::string canceled_;
  std::string sender_, subject_, group_;
  std::string line_;  // the console line of a caught message
  bool need_sender_ = false, need_subject_ = false, need_group_ = false;
};

void Say(const std::string& file_name, const char* utf8_tail) {
  ConsoleLine("Filtern: " + file_name + Cp437(utf8_tail));
}

}  // namespace

std::string FileBehindLinks(const std::string& file_name) {
  struct stat st {};
  if (::lstat(file_name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file_name;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(file_name.c_str(), nullptr),
                                                    &::free);
  return resolved ? std::string(resolved.get()) : file_name;
}

OutputNames FilterOutputNames(const std::string& file_name) {
  // A link stays a link: the file it points to is the one replaced.
  std::string target = FileBehindLinks(file_name);
  const PathParts parts = SplitPath(target);
  return {.Named = file_name,
          .Target = std::move(target),
          .Temporary = parts.Dir + parts.Name + ".tmp"};
}

void FilterFile(KeyedTable& table, const std::string& box_id, const OutputNames& file,
                const std::string& user_name) {
  static const char kNotWritten[] = " konnte nicht geschrieben werden!";
  const std::string& file_name = file.Named;

  ExchangePieceReader input;
  if (!input.Open(file_name)) {
    Say(file_name, " existiert nicht!");
    return;
  }
  // The rules first: a file is rewritten only by all of them.
  RuleMatcher matcher(table, box_id, user_name);
  if (matcher.ReadError() != 0) {
    ConsoleLine(UnreadableRulesLine(user_name, matcher.ReadError()));
    return;
  }
  FileReplacement replacement(file.Target, file.Temporary);
  switch (replacement.Begin()) {
    case FileReplacement::Start::kReady: break;
    case FileReplacement::Start::kTargetMissing: Say(file_name, " existiert nicht!"); return;
    case FileReplacement::Start::kNotWritable: Say(file_name, kNotWritten); return;
  }

  bool stopped = false;
  {
    GatherWriter& out = replacement.Out();
    Filter filter(matcher, out);
    ExchangePiece piece;
    for (;;) {
      // A stop leaves the file as it was; the new content goes.
      if (StopRequested()) {
        stopped = true;
        break;
      }
      const PieceResult got = input.Next(piece);
      if (got == PieceResult::kEnd) break;
      if (got == PieceResult::kRefill) {
        // The pieces held by the writer point into the reader's buffer; they
        // are written while the next buffer is read and filtered, and the
        // reader keeps them until the Refill after this one.
        if (!replacement.Hand()) break;
        input.Refill();
        continue;
      }
      if (got == PieceResult::kLong) {
        if (!replacement.Flush()) break;
        const bool read = piece.Message ? filter.LongMessage(input, piece.Personal, replacement)
                                        : filter.CopyLong(input, false, replacement);
        if (!read) break;
        continue;
      }
      if (piece.Message) {
        filter.Message(piece);
      } else {
        filter.Copy(piece);
      }
    }
    out.Flush();  // while the filter's lines still exist
  }
  const bool read_whole = !input.ReadFailed();
  input.Close();
  if (stopped) return;
  if (!read_whole) {
    Say(file_name, " konnte nicht gelesen werden!");
    return;
  }
  if (!replacement.Commit()) Say(file_name, kNotWritten);
}

}  // namespace wortsieb
