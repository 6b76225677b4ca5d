// "-s" run as the box runs it: a box directory with the program and its
// key file, an upload, and the answer file and console lines it produces.
// Each case is a sequence of scans in one box, so that earlier steps fill
// the table for later ones.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan_box.h"
#include "util/banner.h"

namespace wortsieb::testing {
namespace {

// A personal mail with the given sender and text lines.
std::vector<std::string> MailFrom(const std::string& sender, const std::vector<std::string>& text) {
  // The sender goes in as given, box ID included or left out, since the warning cases depend on
  // it: "Hans Wurst @ XY" and a bare "Hans Wurst" both count as foreign. Mails built here share
  // the number #P0001 even within one upload. Changing a header line means changing the warning
  // cases too, which quote these lines with a colon in front.
  std::vector<std::string> lines = {"#P0001", "V" + sender, "AFilter @ QX", "WRegeln"};
  // Commands bring their own leading colon, so a warning quotes ":PA+Meier" as "::PA+Meier". No
  // closing line is added here, which lets several mails follow one another in an upload.
  lines.insert(lines.end(), text.begin(), text.end());
  return lines;
}
// The sender's box matches the default Box of a Step, so these commands are carried out. Run with
// box "qx" instead, the same mail is treated as foreign, because the case of the ID counts.
std::vector<std::string> Mail(const std::vector<std::string>& text) {
  return MailFrom("Hans Wurst @ QX", text);
}

// Puts the mails into one upload in the given order, which is also the order of the expected
// answers and console lines.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  // The "#" line closes the upload. Cases that test other block lines, or an upload that just
  // stops, write their lines out instead of calling this.
  all.emplace_back("#");
  return all;
}

// The text comes from BannerText, so these cases check where the banner stands, not how it is
// worded. It closes the answers to users, but not the warnings to the sysop. An answer may hold
// nothing else: Eva Huber's mail with a successful add gets a banner alone when Hans's mail before
// it was answered.
std::string Banner() { return ":# " + std::string(BannerText()); }

// Key 1 of a rule, as the console shows it: user, group, sender and
// subject pattern padded to 30, 30, 50 and 30 characters.
std::string Key(std::string user, std::string group = "", std::string sender = "",
                std::string subject = "") {
  // The resize calls pad short values and would cut long ones without notice. They count bytes, so
  // an umlaut, two bytes in UTF-8, would leave its field one character short and shift the fields
  // behind it. The cases pass plain ASCII in upper case, as the rules are stored.
  user.resize(30, ' ');
  group.resize(30, ' ');
  sender.resize(50, ' ');
  subject.resize(30, ' ');
  // The fields start at 0, 30, 60 and 110, 140 characters in all. The expected listings of a
  // user's rules follow this order, blanks first: ":PW+C" is added last but listed before ":PA+A",
  // because its sender field is blank. Upper or lower case of the command is not part of the key,
  // so ":PA+Meier" replaces an earlier ":pa+Meier".
  return user + group + sender + subject;
}
// Takes off the blanks at the end and keeps the padding between fields: the key of HANS WURST with
// sender MEIER shrinks from 140 to 65 characters. The test for empty comes first because back() on
// an empty string is undefined.
std::string Trimmed(std::string key) {
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}
// The line for storing shows the key without its trailing blanks, while the "Lösche: " line shows
// the full 140 characters. An expected deletion therefore has to use Key directly.
std::string Stored(const std::string& key) { return "Speichere: " + Trimmed(key); }

// The four header lines of an answer mail to the user.
std::vector<std::string> AnswerTo(const std::string& recipient) {
  // "#O-######" and "E" are placeholders that ExpectAnswer matches by form and by the run's date.
  // The recipient keeps the spelling of the mail's sender line, unlike the upper-case name in
  // rules. Warnings carry another subject, so their cases spell out the header.
  return {"#O-######", "A" + recipient, "WRezavazirad-Informationen", "E"};
}
// Unlike Join, this adds no closing "#". An expected answer has to name that line itself, usually
// as the last string of its last part.
std::vector<std::string> Lines(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One run of the program. The cases fill the fields by position, so a new field belongs at the
// end, with a default.
struct Step {
  // Lines in UTF-8 without line ends; the test converts them to CP437 and adds CR LF.
  std::vector<std::string> Upload;
  std::vector<std::string> Answer;
  // Left out, it means that no line of the kinds ActionLines picks may appear, not that the
  // console goes unchecked.
  std::vector<std::string> Console{};
  std::string Box = "QX";
  // A string, so that a case can pass something that is no number. It is the length for users who
  // set none: with "300" HUBER gets +254, while MEIER keeps his own 100. With "35" or "7a6" the
  // expected answer has no length lines, not even for MEIER with his own 500.
  std::string Ul = "76";
};

// The steps share one box and its table, so their order matters: later answers rest on rules and
// line lengths stored earlier.
struct ScanCase {
  // Becomes part of the test's name, so it must be unique and made of ASCII letters, digits or
  // underscores.
  std::string Name;
  std::vector<Step> Steps;
  // Written as it stands, so it needs its own CR LF. The sysop case names Hans here, and his ":l"
  // is answered; without the file the same command stays unanswered.
  std::string Config{};  // wortsieb.CFG, none when empty
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.Name; }

// The user as rules, length lines and console show him: upper case, without the box ID.
const std::string kHans = "HANS WURST";

std::vector<ScanCase> Cases() {
  // Nothing to answer and no user with a rule. This also proves a deletion: after an add and a
  // delete of the same rule in one mail, no length line for Hans is left.
  const std::vector<std::string> kNoMails = {"#CMD", ":PN", "#"};
  // Hans has a rule but gets no mail. Expected again after an upload without mails, it shows that
  // the rule outlived the run that stored it.
  const std::vector<std::string> kHansOnly = {"#CMD", ":PN", ":UWHANS WURST=+76", "#"};
  // In the first case ":PA+Meier @ XY" is stored with sender MEIER@XY, the blanks around the @
  // gone. The listing then shows ":zl=0", as Hans set no length, while his ":UW" line carries the
  // 76 of the call.
  return {
      {"WorkedExample",
       {{Join({Mail({":PA+Meier @ XY", ":f?"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Eingestellte Filter:", ":zl=0", ":PA+MEIER@XY", Banner(), "#"}}),
         {Stored(Key(kHans, "", "MEIER@XY")), "PM an: HANS WURST"}}}},
      {"NoCommandMailInEmptyTable",
       {{{"#CMD", ":UHans Wurst", "#A0002", "VHans Wurst @ QX", "GTest", ":f?", "#"},
         kNoMails,
         {}}}},
      {"OnlySuccessfulAddsLeaveNoMails",
       {{Join({Mail({":PA+Meier"})}), kHansOnly, {Stored(Key(kHans, "", "MEIER"))}},
        {{"#CMD", ":UHans Wurst", "#"}, kHansOnly, {}}}},
      {"SecondMailWithAddsOnlyStillAnswered",
       {{Join({Mail({":PA+Meier"})}), kHansOnly, {Stored(Key(kHans, "", "MEIER"))}},
        {Join({Mail({":f?"}), MailFrom("Eva Huber @ QX", {":pw+Gewinn"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76", ":UWEVA HUBER=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Eingestellte Filter:", ":zl=0", ":PA+MEIER", Banner()},
                AnswerTo("Eva Huber @ QX"),
                {Banner(), "#"}}),
         {"PM an: HANS WURST", Stored(Key("EVA HUBER", "", "", "GEWINN"))}}}},
      {"BlockLinesEndMailsAndTheFileEndsTheLast",
       {{{"#P1", "#P2", "VHans Wurst @ QX", ":pa-Nix", "#CMD", ":pa-Auch", "#P3",
          "VHans Wurst @ QX", ":pa-Letzte"},
         Lines({{"#CMD", ":PN"},
                {"#O-######", "ASysop @ QX", "WRezavazirad-Warnung", "E", ":Einbruchsversuch!",
                 ":#P1"},
                AnswerTo("Hans Wurst @ QX"),
                {":pa-Nix", ":Isamerror: 10200", Banner()},
                AnswerTo("Hans Wurst @ QX"),
                {":pa-Letzte", ":Isamerror: 10200", Banner(), "#"}}),
         {}}}},
      {"ForeignBoxGetsWarningWithQuote",
       {{Join({MailFrom("Hans Wurst @ XY", {":PA+Meier", ":i"})}),
         {"#CMD", ":PN", "#O-######", "ASysop @ QX", "WRezavazirad-Warnung", "E",
          ":Einbruchsversuch!", ":#P0001", ":VHans Wurst @ XY", ":AFilter @ QX", ":WRegeln",
          "::PA+Meier", "::i", "#"},
         {}}}},
      {"SenderWithoutBoxIsForeign",
       {{Join({MailFrom("Hans Wurst", {":PA+Meier"})}),
         {"#CMD", ":PN", "#O-######", "ASysop @ QX", "WRezavazirad-Warnung", "E",
          ":Einbruchsversuch!", ":#P0001", ":VHans Wurst", ":AFilter @ QX", ":WRegeln",
          "::PA+Meier", "#"},
         {}}}},
      {"MailWithoutSenderIsForeign",
       {{{"#P0001", ":PA+Meier", "#"},
         {"#CMD", ":PN", "#O-######", "ASysop @ QX", "WRezavazirad-Warnung", "E",
          ":Einbruchsversuch!", ":#P0001", "::PA+Meier", "#"},
         {}}}},
      {"LowerCaseBoxIdWarnsForEveryMail",
       {{Join({Mail({":PA+Meier"}), Mail({":f?"})}),
         Lines({{"#CMD", ":PN"},
                {"#O-######", "ASysop @ qx", "WRezavazirad-Warnung", "E", ":Einbruchsversuch!",
                 ":#P0001", ":VHans Wurst @ QX", ":AFilter @ QX", ":WRegeln", "::PA+Meier"},
                {"#O-######", "ASysop @ qx", "WRezavazirad-Warnung", "E", ":Einbruchsversuch!",
                 ":#P0001", ":VHans Wurst @ QX", ":AFilter @ QX", ":WRegeln", "::f?", "#"}}),
         {},
         "qx"}}},
      {"AddsRunBeforeDeletes",
       {{Join({Mail({":pa-Meier", ":pa+Meier"})}),
         kNoMails,
         {Stored(Key(kHans, "", "MEIER")), "Lösche: " + Key(kHans, "", "MEIER")}}}},
      {"RefusedCommandsAndMissingRule",
       {{Join({Mail({":PA+Hans Wurst @ QX", ":pa+Hans Wurst @ qx ", ":PA+Hans@", ":PW+   ",
                     ":GA+Meier", ":GA+Test,Meier @ QX", ":ga+Test,Me ier@q x@Q", ":GW+Test,",
                     ":gw+,Betreff", ":PA-Meier", ":pa-Unbekannt"})}),
         Lines({{"#CMD", ":PN"},
                AnswerTo("Hans Wurst @ QX"),
                {":PA+Hans Wurst @ QX",
                 ":Fehler: Kein Absender oder Maus-ID=QX.",
                 ":pa+Hans Wurst @ qx ",
                 ":Fehler: Kein Absender oder Maus-ID=QX.",
                 ":PA+Hans@",
                 ":Fehler: Kein Absender oder Maus-ID=QX.",
                 ":PW+   ",
                 ":Fehler: Kein Betreff.",
                 ":GA+Meier",
                 ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX.",
                 ":GA+Test,Meier @ QX",
                 ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX.",
                 ":ga+Test,Me ier@q x@Q",
                 ":Fehler: Keine Gruppe, Absender oder Maus-ID=QX.",
                 ":GW+Test,",
                 ":Fehler: Keine Gruppe oder Betreff.",
                 ":gw+,Betreff",
                 ":Fehler: Keine Gruppe oder Betreff.",
                 ":pa-Unbekannt",
                 ":Isamerror: 10200",
                 Banner(),
                 "#"}}),
         {}}}},
      {"AcceptedEdgesAndListingOrder",
       {{Join({Mail({":PA+", ":pa+Meier", ":GA+Test.Gruppe, Meier", ":pw+Gewinn"})}),
         kHansOnly,
         {Stored(Key(kHans)), Stored(Key(kHans, "", "MEIER")),
          Stored(Key(kHans, "TEST.GRUPPE", "MEIER")), Stored(Key(kHans, "", "", "GEWINN"))}},
        {Join({Mail({":PA+Meier", ":f?"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Eingestellte Filter:", ":zl=0", ":PA+", ":pw+GEWINN", ":PA+MEIER",
                 ":GA+TEST.GRUPPE,MEIER", Banner(), "#"}}),
         {Stored(Key(kHans, "", "MEIER")), "PM an: HANS WURST"}}}},
      {"LineLengthOfAllRules",
       {{Join({Mail({":PA+A", ":PA+B", ":PW+C"})}),
         kHansOnly,
         {Stored(Key(kHans, "", "A")), Stored(Key(kHans, "", "B")),
          Stored(Key(kHans, "", "", "C"))}},
        {Join({Mail({":zl=80", ":f?"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+80"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Eingestellte Filter:", ":zl=80", ":PW+C", ":PA+A", ":PA+B", Banner(), "#"}}),
         {"PM an: HANS WURST"}},
        {Join({Mail({":zl=80 ", ":f?"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Eingestellte Filter:", ":zl=0", ":PW+C", ":PA+A", ":PA+B", Banner(), "#"}}),
         {"PM an: HANS WURST"}}}},
      {"ListingWithoutRulesAndSysopCommandsOfOthersStayUnanswered",
       {{Join({Mail({":f?", ":l", ":qEva Huber", ":dEva Huber", ":r", ":zl=80"})}), kNoMails, {}}}},
      {"AnyLineBeginningWithIGetsTheInstructions",
       {{Join({Mail({":ich bitte um Hilfe"})}),
         Lines({{"#CMD", ":PN"},
                AnswerTo("Hans Wurst @ QX"),
                {":# WORTSIEB das Online-Filter.",
                 ":i # Anleitung anfordern, der Betreff ist egal",
                 ":PA+<Absender> # Persönlich, Absender, alles löschen",
                 ":pa+<Absender> # Persönlich, Absender, nur Text löschen",
                 ":pa-<Absender> # Filter löschen",
                 ":PW+<Absender> # Persönlich, Wegen  alles löschen",
                 ":pw+<Absender> # Persönlich, Wegen, nur Text löschen",
                 ":pw-<Absender> # Filter löschen",
                 ":GA+<Gruppe>,<Absender> # Gruppe, Absender, alles löschen",
                 ":ga+<Gruppe>,<Absender> # Gruppe, Absender, nur Text löschen",
                 ":ga-<Gruppe>,<Absender> # Filter löschen",
                 ":GW+<Gruppe>,<Betreff> # Gruppe, Wegen, alles löschen",
                 ":gw+<Gruppe>,<Betreff> # Gruppe, Wegen, nur Text löschen",
                 ":gw-<Gruppe>,<Betreff> # Filter löschen",
                 ":zl=<Länge> # Zeilenlänge setzen (36 - 254)",
                 ":f?         # Filter abfragen für User",
                 ":# WORTSIEB beherrscht die Suche mit \"Regular Expressions\"",
                 ":# für Absender und Betreff.",
                 ":# Man beachte die Schreibweise. Löschen nur mit Kleinbuchstaben!",
                 ":",
                 Banner(),
                 "#"}}),
         {}}}},
      {"SysopListsQueriesDeletesAndReorganises",
       {{Join({MailFrom("Eva Huber @ QX", {":pw+Gewinn", ":GW+Test,Abc"}), Mail({":PA+Meier"})}),
         {"#CMD", ":PN", ":UWEVA HUBER=+76", ":UWHANS WURST=+76", "#"},
         {Stored(Key("EVA HUBER", "", "", "GEWINN")), Stored(Key("EVA HUBER", "TEST", "", "ABC")),
          Stored(Key(kHans, "", "MEIER"))}},
        {Join({Mail({":l", ":qeva huber", ":dEva Huber", ":r"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Kommando: l", ":# EVA HUBER", ":pw+GEWINN", ":# EVA HUBER", ":GW+TEST,ABC",
                 ":# HANS WURST", ":PA+MEIER", ":# Kommando: q", ":# EVA HUBER", ":pw+GEWINN",
                 ":# EVA HUBER", ":GW+TEST,ABC", ":# Kommando: d Eva Huber", ":# Lösche: EVA HUBER",
                 ":# Lösche: EVA HUBER", ":# Daten reorganisiert", Banner(), "#"}}),
         {"PM an: HANS WURST, Kommando: l", "PM an: HANS WURST, Kommando: q",
          "PM an: HANS WURST, Kommando: d", "PM an: HANS WURST, Kommando: r"}},
        {Join({Mail({":l"})}),
         Lines({{"#CMD", ":PN", ":UWHANS WURST=+76"},
                AnswerTo("Hans Wurst @ QX"),
                {":# Kommando: l", ":# HANS WURST", ":PA+MEIER", Banner(), "#"}}),
         {"PM an: HANS WURST, Kommando: l"}}},
       "OPA Hans Wurst @ QX\r\n"},
      {"LineLengthLinesByUserAndDefault",
       {{Join({MailFrom("Huber @ QX", {":PA+X"}), MailFrom("Meier @ QX", {":PA+Y", ":zl=100"})}),
         {"#CMD", ":PN", ":UWHUBER=+76", ":UWMEIER=+100", "#"},
         {Stored(Key("HUBER", "", "X")), Stored(Key("MEIER", "", "Y"))}},
        {Join({MailFrom("Huber @ QX", {":pa-Nix"})}),
         Lines({{"#CMD", ":PN", ":UWMEIER=+100", ":UWHUBER=+76"},
                AnswerTo("Huber @ QX"),
                {":pa-Nix", ":Isamerror: 10200", Banner(), "#"}}),
         {}},
        {{"#"}, {"#CMD", ":PN", ":UWHUBER=+254", ":UWMEIER=+100", "#"}, {}, "QX", "300"},
        {Join({MailFrom("Meier @ QX", {":zl=500"})}),
         {"#CMD", ":PN", ":UWHUBER=+76", ":UWMEIER=+500", "#"},
         {}},
        {{"#"}, {"#CMD", ":PN", "#"}, {}, "QX", "35"},
        {{"#"}, {"#CMD", ":PN", "#"}, {}, "QX", "7a6"}}},
  };
}

// TEST_P needs a class of this kind to hand over the parameter. It holds no state; the box lives
// in the test body.
class ScanEndToEnd : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanEndToEnd, AnswerFileAndConsole) {
  const ScanCase& c = GetParam();
  // Made once per case, outside the loop: the table lasts from step to step, and no rule reaches
  // another case.
  ScanBox box;
  // Must be in place before the first scan, and stays for the later steps.
  if (!c.Config.empty()) box.Write("wortsieb.CFG", c.Config);
  for (size_t i = 0; i < c.Steps.size(); ++i) {
    // Failures here do not stop the case, so a wrong table in one step can make later ones fail as
    // well. The first step reported is the one to look at.
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = c.Steps[i];
    const ProgramRun run = box.Scan(Upload(step.Upload), step.Box, step.Ul);
    EXPECT_EQ(run.ExitCode, 0);
    // Has to come before the next scan, which uses the same answer file name. The run is passed
    // along because the expected date line is taken from its console output.
    ExpectAnswer(box, run, step.Answer);
    EXPECT_EQ(ActionLines(run.Out), step.Console);
  }
}

// Names each test after its case, as in Scan/ScanEndToEnd.AnswerFileAndConsole/WorkedExample, so a
// filter can pick one case and adding another does not rename the rest.
INSTANTIATE_TEST_SUITE_P(Scan, ScanEndToEnd, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
}  // namespace wortsieb::testing
