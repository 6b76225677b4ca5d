#include "app/actions.h"

#include "app/filter_program.h"
#include "app/offline_admin.h"
#include "filter/filter_file.h"

namespace wortsieb {

void FilterAction(FilterProgram& program, const std::string& file,
                  const std::string& user_name) {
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
