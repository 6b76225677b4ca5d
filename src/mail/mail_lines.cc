#include "mail/mail_lines.h"

#include "util/line_list.h"

namespace wortsieb {
namespace {

// Room taken at the start: a mail of a few dozen commands fits.
constexpr size_t kFirstTextRoom = 2048;
constexpr size_t kFirstLineRoom = 64;

}  // namespace

MailLines::MailLines() {
  text_.reserve(kFirstTextRoom);
  ends_.reserve(kFirstLineRoom);
}

void MailLines::Add(std::string_view line) {
  if (ends_.size() >= kMaxLineListEntries) StopLineOverflow();
  text_.append(line);
  ends_.push_back(text_.size());
}

}  // namespace wortsieb
