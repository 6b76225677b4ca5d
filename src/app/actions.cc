#include "app/actions.h"

#include "app/filter_program.h"
#include "app/offline_admin.h"
#include "filter/filter_file.h"
#include "util/program_path.h"

namespace wortsieb {

void FilterAction(FilterProgram& program, const std::string& file,
                  const std::string& user_name) {
  // The path parts now name the file being filtered.
  const PathParts parts = SplitPath(file);
  program.PathDir = parts.dir;
  program.PathName = parts.name;
  program.PathExt = parts.ext;
  FilterFile(*program.Table, program.BoxId, file, user_name);
}

void DeleteUserAction(FilterProgram& program, const std::string& user) {
  DeleteUser(program, user);
}

void QueryUserAction(FilterProgram& program, const std::string& user) {
  QueryUser(program, user);
}

void ListAllRulesAction(FilterProgram& program) { ListAllRules(program); }

void ReorganizeAction(FilterProgram& program) { program.Table->Reorganize(); }

}  // namespace wortsieb
