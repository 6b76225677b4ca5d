// The headers of the mails that "-s" writes into the answer file, appended
// to the session's AnswerLines: the answer to a user, and the warning to
// the own box's sysop about a command mail that claims another box. Every
// mail of a run carries the date and time at which the run started.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

struct MailSession;

// "E" + year, month, day, hour, minute of the run's start (12 digits).
std::string DateLine();

// Appends the message number, "A" + recipient (the command mail's "V"
// value, unchanged), the subject "WRezavazirad-Informationen" and the date.
void WriteAnswerHeader(MailSession& session, std::string_view recipient);

// Appends the message number, "ASysop @ " + the own box, the subject
// "WRezavazirad-Warnung", the date and ":Einbruchsversuch!", and sets
// AnswerWanted. The caller quotes the mail behind it.
void WriteWarningMail(MailSession& session);

}  // namespace wortsieb
