// The mail command interpreter: each text line of a command mail may hold
// one command for the mail's sender (session.UserName). Scanning runs
// three passes over every line of a mail: DoAddCommands, then
// DoDeleteCommands, then, when IsOtherCommand holds for one of its lines,
// DoOtherCommands. Only lines beginning with ":" can match.
//
// Effects go to the rule table, to the console ("Speichere: ", "Lösche: ",
// "PM an: "), and to the answer: a refused or failed add or delete command
// is quoted and followed by one ":Fehler: " or ":Isamerror: " line. Every
// reply that the user needs sets AnswerWanted. The sysop commands ":l",
// ":q", ":d" and ":r" are ignored for anyone the configuration does not
// name a sysop.
#pragma once

#include <string>
#include <string_view>

namespace wortsieb {

struct FilterRule;
struct MailSession;

// ":PA+", ":PW+", ":GA+", ":GW+" in any case.
void DoAddCommands(MailSession& session, std::string_view line);

// ":pa-", ":pw-", ":ga-", ":gw-", lower case only.
void DoDeleteCommands(MailSession& session, std::string_view line);

// The line is one that DoDeleteCommands takes.
bool IsDeleteCommand(std::string_view line);

// The line begins, case-sensitively, with ":f?", ":zl=", ":i", ":q", ":l",
// ":d" or ":r".
bool IsOtherCommand(std::string_view line);

// ":i" instructions, ":zl=" line length, ":f?" own rules; for sysops also
// ":l" all rules, ":q" and ":d" one user's rules, ":r" reorganisation.
void DoOtherCommands(MailSession& session, std::string_view line);

// The add command that stores the rule, as listings show it (Kind keeps
// its case); empty for a Kind that is none of the four.
std::string RuleLine(const FilterRule& rule);

}  // namespace wortsieb
