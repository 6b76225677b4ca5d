#include "mail/answer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "util/file_replacement.h"
#include "util/file_utils.h"
#include "util/posix_io.h"

namespace wortsieb {

OutputNames AnswerOutputNames(const std::string& answer_file) {
  return {.Named = answer_file, .Target = answer_file, .Temporary = answer_file + ".tmp"};
}

AnswerFile::AnswerFile(OutputNames names) : names_(std::move(names)) {}

AnswerFile::~AnswerFile() {
  if (direct_fd_ >= 0) CloseFile(direct_fd_);
}

bool AnswerFile::Create() {
  struct stat st {};
  if (::stat(names_.Target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return false;
    // A pipe without a reader is refused at once instead of waiting.
    direct_fd_ = OpenRetrying(names_.Target, O_WRONLY | O_NONBLOCK);
    if (direct_fd_ < 0) return false;
    const int flags = ::fcntl(direct_fd_, F_GETFL);
    if (flags != -1) ::fcntl(direct_fd_, F_SETFL, flags & ~O_NONBLOCK);
    return true;
  }
  // A file that cannot be deleted is not written over either.
  if (DeleteExisting(names_.Target) != 0 && ::access(names_.Target.c_str(), F_OK) == 0)
    return false;
  replacement_ = std::make_unique<FileReplacement>(names_.Target, names_.Temporary,
                                                   FileReplacement::Target::kNew);
  if (replacement_->Begin() != FileReplacement::Start::kReady) {
    replacement_.reset();
    return false;
  }
  return true;
}

namespace {

// Bytes gathered before they go on to the file.
constexpr size_t kAnswerPiece = size_t{64} << 10;

}  // namespace

void AnswerFile::Line(std::string_view text) {
  bytes_.append(text);
  bytes_.append("\r\n");
  HandOnIfDue();
}

void AnswerFile::Bytes(std::string_view bytes) {
  bytes_.append(bytes);
  HandOnIfDue();
}

void AnswerFile::HandOnIfDue() {
  if (bytes_.size() < kAnswerPiece) return;
  if (direct_fd_ >= 0) {
    if (!direct_failed_ && !WriteFully(direct_fd_, bytes_.data(), bytes_.size())) {
      direct_failed_ = true;
    }
  } else if (replacement_) {
    // A failed write is remembered by the replacement, whose commit fails.
    replacement_->Out().Write(bytes_);
    (void)replacement_->Flush();
  }
  bytes_.clear();
}

bool AnswerFile::Commit() {
  if (direct_fd_ >= 0) {
    const bool written = !direct_failed_ && WriteFully(direct_fd_, bytes_.data(), bytes_.size());
    const bool closed = CloseFile(direct_fd_) == 0;
    direct_fd_ = -1;
    return written && closed;
  }
  if (!replacement_) return false;
  replacement_->Out().Write(bytes_);
  const bool committed = replacement_->Commit();
  replacement_.reset();  // an uncommitted temporary file goes with it
  return committed;
}

}  // namespace wortsieb
