#include "filter/filter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "exchange/gather_writer.h"
#include "exchange/piece_reader.h"
#include "filter/background_sync.h"
#include "filter/rule_matcher.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/exit_steps.h"
#include "util/program_path.h"
#include "util/text.h"

namespace wortsieb {
namespace {

// The temporary file while it exists. The exit step removes it when the
// program stops in the middle (a message too long for memory, exit 214),
// so that no partial result is left behind; the file itself is untouched.
struct TempFile {
  std::string path;
  bool exists = false;

  void Remove() {
    if (exists) ::unlink(path.c_str());
    exists = false;
  }
};

class TempFileGuard {
 public:
  explicit TempFileGuard(std::string path) : state_(std::make_shared<TempFile>()) {
    state_->path = std::move(path);
    std::shared_ptr<TempFile> state = state_;
    RegisterExitStep("filter temporary file", [state] { state->Remove(); });
  }
  ~TempFileGuard() { state_->Remove(); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

  void Created() { state_->exists = true; }
  // The file has been renamed to its final name: nothing is left to remove.
  void Committed() { state_->exists = false; }

 private:
  std::shared_ptr<TempFile> state_;
};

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

// Makes the rename itself durable; a failure here loses nothing that the
// rename has not already made visible, so it is not reported.
void SyncDirectoryOf(const std::string& path) {
  std::string dir = SplitPath(path).dir;
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  struct stat file_stat {};
  if (!input.Open(file_name) || ::stat(file_name.c_str(), &file_stat) != 0) {
    Say(file_name, " existiert nicht!");
    return;
  }
  // A file that already carries the temporary name (or is reached through
  // it) would be overwritten by its own result.
  struct stat temp_stat {};
  if (::stat(temp_name.c_str(), &temp_stat) == 0 && temp_stat.st_dev == file_stat.st_dev &&
      temp_stat.st_ino == file_stat.st_ino) {
    Say(file_name, kNotWritten);
    return;
  }

  // A temporary file left by a run that did not finish holds only part of
  // a result: the file itself was never touched.
  ::unlink(temp_name.c_str());
  TempFileGuard guard(temp_name);
  GatherWriter out;
  const bool created = out.Create(temp_name);
  if (created) guard.Created();
  if (!created) {
    Say(file_name, kNotWritten);
    return;
  }

  BackgroundSync sync(temp_name);
  {
    Filter filter(table, box_id, user_name, out);
    ExchangePiece piece;
    for (;;) {
      const PieceResult got = input.Next(piece);
      if (got == PieceResult::kEnd) break;
      if (got == PieceResult::kRefill) {
        // The pieces held by the writer point into the reader's buffer.
        out.Flush();
        if (out.Failed()) break;
        sync.Written(out.Written());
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
  const bool written = out.Close();
  if (!read_whole) {
    Say(file_name, " konnte nicht gelesen werden!");
    return;
  }
  // The new file keeps the owner as well as the mode of the old one, so that
  // the box can still read it when the filter runs under another user. Only
  // a privileged run can give a file away; otherwise the owner is ours
  // already and the call changes nothing worth reporting.
  if (written) (void)::chown(temp_name.c_str(), file_stat.st_uid, file_stat.st_gid);
  if (!written || ::chmod(temp_name.c_str(), file_stat.st_mode & 07777) != 0 ||
      !sync.Finish() || ::rename(temp_name.c_str(), file_name.c_str()) != 0) {
    Say(file_name, kNotWritten);
    return;
  }
  guard.Committed();
  SyncDirectoryOf(file_name);
}

}  // namespace wortsieb
