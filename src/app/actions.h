// The actions the dispatch calls, one per switch. Each works on the
// program object, reports on the console, and returns nothing.
#pragma once

#include <cstdint>
#include <string>

#include "util/output_names.h"

namespace wortsieb {

class FilterProgram;

// "-s": carries out the mail commands of scan_file and writes the answers
// into answer_file.
void ScanAction(FilterProgram& program, int32_t default_line_length, const std::string& answer_file,
                const std::string& scan_file);

// "-f": whether the file and its temporary name (FilterOutputNames) are
// clear of the program's own files; when not, says which one it is
// ("Filtern: ... ist eine Datei des Programms ..."). Asked before the file
// is read at all.
bool MayFilter(const FilterProgram& program, const OutputNames& file);

// "-f": filters the exchange file prepared for user_name, once MayFilter
// has cleared the same names.
void FilterAction(const FilterProgram& program, const OutputNames& file,
                  const std::string& user_name);

// "-d", "-q": all rules of one user; "-l": every rule.
void DeleteUserAction(FilterProgram& program, const std::string& user);
void QueryUserAction(const FilterProgram& program, const std::string& user);
void ListAllRulesAction(const FilterProgram& program);

// "-r": reorganises the rule table (the dispatch prints the line before).
void ReorganizeAction(FilterProgram& program);

}  // namespace wortsieb
