#include "filter/filter_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/exchange_file.h"
#include "exchange/line_end.h"
#include "exchange/message_block.h"
#include "filter/rule_matcher.h"
#include "util/banner.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/exit_steps.h"
#include "util/line_list.h"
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

// Every line written ends; a last line that had no line end gets CR LF.
LineEnd WrittenEnd(LineEnd end) { return end == LineEnd::kNone ? LineEnd::kCrLf : end; }

// The lines of the message being handled, each as it is written back: its
// text followed by the line end it gets in the result, one after the other.
// The room is kept from message to message. Like every list of lines it
// holds at most kMaxLineListEntries; a longer message, or one that does not
// fit into memory, stops the program (214).
class MessageLines {
 public:
  void Clear() {
    bytes_.clear();
    starts_.clear();
  }

  void Add(const ExchangeLine& line) {
    if (starts_.size() >= kMaxLineListEntries) StopProgram(kLineListOverflowExitCode);
    try {
      starts_.push_back({bytes_.size(), line.text.size()});
      bytes_ += line.text;
      bytes_ += LineEndBytes(WrittenEnd(line.end));
    } catch (const std::bad_alloc&) {
      StopProgram(kLineListOverflowExitCode);
    }
  }

  size_t Count() const { return starts_.size(); }
  std::string_view Text(size_t i) const {
    return std::string_view(bytes_).substr(starts_[i].start, starts_[i].length);
  }
  // The line with its line end.
  std::string_view Written(size_t i) const {
    const size_t end = i + 1 < starts_.size() ? starts_[i + 1].start : bytes_.size();
    return std::string_view(bytes_).substr(starts_[i].start, end - starts_[i].start);
  }
  const std::string& Bytes() const { return bytes_; }

  // The value of the first line that begins with the letter, as its
  // CountedString line holds it (255 characters, the letter not counted),
  // upper case and without blanks; empty when there is no such line.
  std::string Field(char letter) const {
    for (size_t i = 0; i < starts_.size(); ++i) {
      const std::string_view text = Text(i);
      if (!text.empty() && text[0] == letter) {
        return UpperCase(RemoveBlanks(text.substr(1, kMaxCountedLength - 1)));
      }
    }
    return std::string();
  }

 private:
  struct Start {
    size_t start;
    size_t length;
  };
  std::string bytes_;
  std::vector<Start> starts_;
};

// Starts the disk writes of the result while filtering goes on, so that
// forcing it to disk at the end waits for little more than the last part.
class EarlyWriteback {
 public:
  explicit EarlyWriteback(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~EarlyWriteback() {
    if (fd_ >= 0) ::close(fd_);
  }
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  void Lines(size_t count) {
    lines_ += count;
    if (lines_ < kLinesPerWriteback || fd_ < 0) return;
    lines_ = 0;
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

 private:
  static constexpr size_t kLinesPerWriteback = 1 << 14;
  int fd_;
  size_t lines_ = 0;
};

bool ForceToDisk(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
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
         ExchangeWriter& out)
      : matcher_(table, box_id, user_name), out_(out) {}

  void Personal(const MessageLines& message) {
    const std::string sender = message.Field('V');
    const std::string subject = message.Field('W');
    uint8_t delete_all = 0;
    if (matcher_.MatchPersonalRules(sender, subject, delete_all)) {
      ConsoleLine("Filtern: " + sender + ", " + subject);
      Caught(message, delete_all);
    } else {
      out_.WriteLine(message.Bytes(), LineEnd::kNone);
    }
  }

  void Group(const MessageLines& message) {
    const std::string group = message.Field('G');
    const std::string sender = message.Field('V');
    const std::string subject = message.Field('W');
    uint8_t delete_all = 0;
    if (matcher_.MatchGroupRules(group, sender, subject, delete_all)) {
      ConsoleLine("Filtern: " + group + ", " + sender + ", " + subject);
      Caught(message, delete_all);
    } else {
      out_.WriteLine(message.Bytes(), LineEnd::kNone);
    }
  }

 private:
  void Caught(const MessageLines& message, uint8_t delete_all) {
    if (delete_all != 0) return;
    for (size_t i = 0; i < message.Count(); ++i) {
      const std::string_view text = message.Text(i);
      if (!text.empty() && text[0] == ':') continue;
      out_.WriteLine(message.Written(i), LineEnd::kNone);
    }
    static const std::string kCanceled = ":canceled by " + std::string(BannerText());
    out_.WriteLine(kCanceled);
  }

  RuleMatcher matcher_;
  ExchangeWriter& out_;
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

  ExchangeFile input;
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
  ExchangeWriter out;
  const bool created = out.Create(temp_name);
  if (created) guard.Created();
  if (!created) {
    Say(file_name, kNotWritten);
    return;
  }

  {
    EarlyWriteback writeback(temp_name);
    Filter filter(table, box_id, user_name, out);
    ExchangeLine line;
    MessageLines message;
    bool have_line = input.ReadLine(line);
    while (have_line && !out.Failed()) {
      const bool personal = IsPersonalMessage(line.text);
      if (personal || IsGroupMessage(line.text)) {
        // The line that ends the message is examined again on the next turn.
        message.Clear();
        message.Add(line);
        while ((have_line = input.ReadLine(line)) && !IsBlockLine(line.text)) message.Add(line);
        if (personal) {
          filter.Personal(message);
        } else {
          filter.Group(message);
        }
        writeback.Lines(message.Count());
        continue;
      }
      out.WriteLine(line.text, WrittenEnd(line.end));
      writeback.Lines(1);
      have_line = input.ReadLine(line);
    }
  }
  const bool read_whole = !input.ReadFailed();
  input.Close();
  const bool written = out.Close();
  if (!read_whole) {
    Say(file_name, " konnte nicht gelesen werden!");
    return;
  }
  if (!written || ::chmod(temp_name.c_str(), file_stat.st_mode & 07777) != 0 ||
      !ForceToDisk(temp_name) || ::rename(temp_name.c_str(), file_name.c_str()) != 0) {
    Say(file_name, kNotWritten);
    return;
  }
  guard.Committed();
  SyncDirectoryOf(file_name);
}

}  // namespace wortsieb
