/*
 * Prints the help text of the command line and of the mail commands. The dispatch comes here when
 * the switch or its argument count does not match, so "-l x" shows the text because "-l" takes no
 * argument.
 */
#include "app/usage.h"

#include <string>
#include <vector>

#include "util/console.h"
#include "util/cp437.h"

namespace wortsieb {
namespace {

// In the "-s" lines Infile is the file the answers are written to and Outfile the one that is
// scanned; the dispatch passes them on in this order, so they must not be swapped to suit their
// names.
const char* const kUsageLines[] = {
    "",
    "Kommandos von Konsole:",
    "Scannen:   wortsieb -s MausId UL Infile Outfile",
    "           wortsieb -s QX 76 infile.txt outfile.txt",
    "Outfile für User beim Tausch bearbeiten:",
    "Filtern:   wortsieb -f MausId Outfile",
    "           wortsieb -f QX outfile.txt",
    "User offline löschen:",
    "Löschen:   wortsieb -d Vorname Nachname",
    "           wortsieb -d Hans Wurst",
    "User offline abfragen:",
    "Abfragen:  wortsieb -q Vorname Nachname",
    "           wortsieb -q Hans Wurst",
    "Liste:     wortsieb -l",
    "Reorg:     wortsieb -r",
    "",
    "Kommandos per Mail:",
    "i                  # Anleitung anfordern",
    "PA+Absender         # Persönlich, Absender, alles löschen",
    "pa+Absender         # Persönlich, Absender, nur Text löschen",
    "pa-Absender         # Filter löschen",
    "PW+Absender         # Persönlich, Wegen  alles löschen",
    "pw+Absender         # Persönlich, Wegen, nur Text löschen",
    "pw-Absender         # Filter löschen",
    "GA+Gruppe, Absender # Gruppe, Absender, alles löschen",
    "ga+Gruppe, Absender # Gruppe, Absender, nur Text löschen",
    "ga-Gruppe, Absender # Filter löschen",
    "GW+Gruppe, Betreff # Gruppe, Wegen, alles löschen",
    "gw+Gruppe, Betreff # Gruppe, Wegen, nur Text löschen",
    "gw-Gruppe, Betreff # Filter löschen",
    "zl=Länge           # Zeilenlänge setzen",
    "f?                 # Filter abfragen für User",
    "",
    "Nur für Sysops:",
    "qVorname Nachname  # User abfragen",
    "l                  # Filter aller User auflisten",
    "dVorname Nachname  # User löschen",
    "r                  # Reorganisieren",
    "",
    "Mails aus der eigenen Box können nicht gefiltert werden.",
};

}  // namespace

void ShowUsage() {
  // Converted once, on the first call; further runs in the same process reuse the strings.
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> converted;
    // The loop takes its length from the array, so a line can be added without adjusting a count
    // here.
    for (const char* line : kUsageLines) converted.push_back(Cp437(line));
    return converted;
  }();
  // Empty entries come out as blank lines between the sections.
  for (const std::string& line : lines) ConsoleLine(line);
}

}  // namespace wortsieb
