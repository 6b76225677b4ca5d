/*
 * Builds the header lines of answer and warning mails and appends them to the session's
 * AnswerLines, number line first. DateLine cuts fixed positions out of the clock texts. The
 * warning also sets AnswerWanted, the answer header leaves it alone.
 */
#include "mail/answer_mail.h"

#include "mail/mail_session.h"
#include "mail/message_number.h"
#include "util/run_clock.h"

namespace wortsieb {
namespace {

// Characters first..first+count-1 (1-based) of text, as far as it reaches.
std::string_view Chars(const std::string& text, size_t first, size_t count) {
  // substr would throw for a start beyond the end, so a short text gives an empty piece.
  if (first - 1 >= text.size()) return {};
  return std::string_view(text).substr(first - 1, count);
}

}  // namespace

std::string DateLine() {
  const std::string& date = DateTextLong();  // DD.MM.YYYY
  const std::string& time = TimeText();      // HH:MM:SS
  // 24.12.2023 and 18:05:09 give "E202312241805".
  std::string line = "E";
  line += Chars(date, 7, 4);
  line += Chars(date, 4, 2);
  line += Chars(date, 1, 2);
  line += Chars(time, 1, 2);
  line += Chars(time, 4, 2);
  return line;
}

void WriteAnswerHeader(MailSession& session, std::string_view recipient) {
  AnswerLines& lines = session.AnswerLines;
  lines.Add(MessageNumberLine());
  std::string to = "A";
  to += recipient;
  lines.Add(to);
  lines.Add("WRezavazirad-Informationen");
  lines.Add(DateLine());
}

void WriteWarningMail(MailSession& session) {
  AnswerLines& lines = session.AnswerLines;
  lines.Add(MessageNumberLine());
  lines.Add("ASysop @ " + session.BoxId);
  lines.Add("WRezavazirad-Warnung");
  lines.Add(DateLine());
  lines.Add(":Einbruchsversuch!");
  session.AnswerWanted = true;
}

}  // namespace wortsieb
