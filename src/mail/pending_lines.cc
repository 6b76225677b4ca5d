#include "mail/pending_lines.h"

#include <algorithm>

#include "util/console.h"

namespace wortsieb {
namespace {

// One packed line at a time, as HeldLines puts it out (ended by CR LF).
void HandLine(std::string& line) {
  line.resize(line.size() - 2);
  ConsoleLine(line);
  line.clear();
}

}  // namespace

void PendingLines::Add(std::string_view line) {
  if (!packing_ && PlainBytes() >= kPlainPending) packing_ = true;
  if (packing_) {
    packed_.AppendLine(line);
    return;
  }
  text_.append(line);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
}

void PendingLines::Reserve(size_t bytes) {
  // The plain part, with room for the line that passes it.
  const size_t plain = std::min(bytes, kPlainPending + kConsoleBatch);
  text_.reserve(plain);
  packed_.Reserve(bytes - plain);
}

void PendingLines::HandOver() {
  const std::string_view text(text_);
  size_t begin = 0;
  for (const uint32_t end : ends_) {
    ConsoleLine(text.substr(begin, end - begin));
    begin = end;
  }
  // A piece of one byte: every line is handed on as soon as it is whole.
  if (!packed_.Empty()) packed_.PutOut(out_, 1, HandLine);
  Drop();
}

void PendingLines::Drop() {
  text_.clear();
  ends_.clear();
  packing_ = false;
  packed_.Clear();
  out_.clear();
}

}  // namespace wortsieb
