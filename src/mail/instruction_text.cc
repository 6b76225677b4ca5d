/*
 * Keeps the help text as literals and turns it into code page 437 with Cp437. The conversion runs
 * inside the initialiser of a function-local static, so it happens once and later calls return the
 * same vector by reference.
 */
#include "mail/instruction_text.h"

#include "util/cp437.h"

namespace wortsieb {

const std::vector<std::string>& InstructionText() {
  static const std::vector<std::string> lines = [] {
    // The bound comes from the header. A surplus line does not compile, but a missing one leaves a
    // null pointer at the end for the loop below, so change the count together with the text.
    static const char* const kLines[kInstructionLineCount] = {
        ":# WORTSIEB das Online-Filter.",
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
    };
    std::vector<std::string> converted;
    converted.reserve(kInstructionLineCount);
    for (const char* line : kLines) converted.push_back(Cp437(line));
    return converted;
  }();
  // The reference stays valid until the program ends.
  return lines;
}

}  // namespace wortsieb
