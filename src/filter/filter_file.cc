#include "filter/filter_file.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "exchange/piece_reader.h"
#include "filter/rule_matcher.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/file_replacement.h"
#include "util/gather_writer.h"
#include "util/program_path.h"
#include "util/text.h"

namespace wortsieb {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// The bytes UpperCase gives each byte, so that a field is cleaned in one
// pass without a copy per step.
const std::array<char, 256>& UpperBytes() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> bytes{};
    for (int b = 0; b < 256; ++b) {
      bytes[static_cast<size_t>(b)] = UpperCase(std::string(1, static_cast<char>(b)))[0];
    }
    return bytes;
  }();
  return table;
}

// The value of a header line as its CountedString line holds it (255
// characters, the letter not counted), upper case and without blanks:
// UpperCase(RemoveBlanks(...)) into room kept from message to message.
void CleanField(std::string_view line_text, std::string& field) {
  const std::string_view value = line_text.substr(1, kMaxCountedLength - 1);
  const std::array<char, 256>& upper = UpperBytes();
  field.resize(value.size());
  size_t kept = 0;
  for (char c : value) {
    field[kept] = upper[static_cast<unsigned char>(c)];
    kept += static_cast<size_t>(c != ' ');
  }
  field.resize(kept);
}

class Filter {
 public:
  Filter(KeyedTable& table, const std::string& box_id, const std::string& user_name,
         GatherWriter& out)
      : matcher_(table, box_id, user_name),
        out_(out),
        canceled_(":canceled by " + std::string(BannerText()) + std::string(kCrLf)) {}

  void Message(const ExchangePiece& message) {
    ReadFields(message);
    uint8_t delete_all = 0;
    bool caught;
    if (message.personal) {
      caught = matcher_.MatchPersonalRules(sender_, subject_, delete_all);
      if (caught) ConsoleLine("Filtern: " + sender_ + ", " + subject_);
    } else {
      caught = matcher_.MatchGroupRules(group_, sender_, subject_, delete_all);
      if (caught) ConsoleLine("Filtern: " + group_ + ", " + sender_ + ", " + subject_);
    }
    if (caught) {
      Caught(message, delete_all);
    } else {
      Copy(message);
    }
  }

  // A piece as it stands; a last line without line end gets CR LF.
  void Copy(const ExchangePiece& piece) {
    out_.Write(piece.bytes);
    if (piece.unended) out_.Write(kCrLf);
  }

 private:
  // Sender, subject and, for group mail, group: each from the first line
  // that begins with its letter.
  void ReadFields(const ExchangePiece& message) {
    bool need_sender = true, need_subject = true, need_group = !message.personal;
    sender_.clear();
    subject_.clear();
    group_.clear();
    size_t pos = 0;
    std::string_view text, line;
    while ((need_sender || need_subject || need_group) &&
           NextLineOf(message.bytes, pos, text, line)) {
      if (text.empty()) continue;
      if (text[0] == 'V' && need_sender) {
        CleanField(text, sender_);
        need_sender = false;
      } else if (text[0] == 'W' && need_subject) {
        CleanField(text, subject_);
        need_subject = false;
      } else if (text[0] == 'G' && need_group) {
        CleanField(text, group_);
        need_group = false;
      }
    }
  }

  // Every line but the text lines, then the ":canceled by " line.
  void Caught(const ExchangePiece& message, uint8_t delete_all) {
    if (delete_all != 0) return;
    size_t pos = 0;
    std::string_view text, line;
    while (NextLineOf(message.bytes, pos, text, line)) {
      if (!text.empty() && text[0] == ':') continue;
      out_.Write(line);
      if (pos == message.bytes.size() && message.unended) out_.Write(kCrLf);
    }
    out_.Write(canceled_);
  }

  RuleMatcher matcher_;
  GatherWriter& out_;
  const std::string canceled_;
  std::string sender_, subject_, group_;
};

void Say(const std::string& file_name, const char* utf8_tail) {
  ConsoleLine("Filtern: " + file_name + Cp437(utf8_tail));
}

}  // namespace

std::string FilterTempName(const std::string& file_name) {
  const PathParts parts = SplitPath(file_name);
  return parts.dir + parts.name + ".tmp";
}

void FilterFile(KeyedTable& table, const std::string& box_id, const std::string& file_name,
                const std::string& user_name) {
  static const char kNotWritten[] = " konnte nicht geschrieben werden!";
  const std::string temp_name = FilterTempName(file_name);

  ExchangePieceReader input;
  if (!input.Open(file_name)) {
    Say(file_name, " existiert nicht!");
    return;
  }
  FileReplacement replacement(file_name, temp_name);
  switch (replacement.Begin()) {
    case FileReplacement::Start::kReady:
      break;
    case FileReplacement::Start::kTargetMissing:
      Say(file_name, " existiert nicht!");
      return;
    case FileReplacement::Start::kNotWritable:
      Say(file_name, kNotWritten);
      return;
  }

  {
    GatherWriter& out = replacement.Out();
    Filter filter(table, box_id, user_name, out);
    ExchangePiece piece;
    for (;;) {
      const PieceResult got = input.Next(piece);
      if (got == PieceResult::kEnd) break;
      if (got == PieceResult::kRefill) {
        // The pieces held by the writer point into the reader's buffer.
        if (!replacement.Flush()) break;
        input.Refill();
        continue;
      }
      if (piece.message) {
        filter.Message(piece);
      } else {
        filter.Copy(piece);
      }
    }
    out.Flush();  // while the filter's lines still exist
  }
  const bool read_whole = !input.ReadFailed();
  input.Close();
  if (!read_whole) {
    Say(file_name, " konnte nicht gelesen werden!");
    return;
  }
  if (!replacement.Commit()) Say(file_name, kNotWritten);
}

}  // namespace wortsieb
