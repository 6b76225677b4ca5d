#include "app/actions.h"

#include "app/filter_program.h"
#include "app/offline_admin.h"
#include "filter/filter_file.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/text.h"

namespace wortsieb {

namespace {

// The line for an output that would go over a file of the program.
void SayOwnFile(const char* action, const std::string& name) {
  ConsoleLine(std::string(action) + name + " ist eine Datei des Programms und wird nicht " +
              Cp437("überschrieben!"));
}

}  // namespace

bool MayFilter(const FilterProgram& program, const OutputNames& file) {
  for (const std::string& written : {file.Named, file.Temporary}) {
    if (program.IsOwnFile(written)) {
      SayOwnFile("Filtern: ", written);
      return false;
    }
  }
  return true;
}

void FilterAction(const FilterProgram& program, const OutputNames& file,
                  const std::string& user_name) {
  FilterFile(*program.Table, program.BoxId, file, user_name);
}

void DeleteUserAction(FilterProgram& program, const std::string& user) {
  DeleteUser(program, user);
}

void QueryUserAction(const FilterProgram& program, const std::string& user) {
  QueryUser(program, user);
}

void ListAllRulesAction(const FilterProgram& program) { ListAllRules(program); }

void ReorganizeAction(FilterProgram& program) {
  program.Table->Reorganize();
  // A reorganisation that did not happen is told, in the engine's words.
  if (program.Table->LastError != 0)
    ConsoleLine("Isamerror: " + NumberText(program.Table->LastError, 0));
}

}  // namespace wortsieb
