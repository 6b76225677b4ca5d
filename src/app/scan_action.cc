#include "app/actions.h"
#include "app/filter_program.h"
#include "mail/scan_file.h"

namespace wortsieb {

void ScanAction(FilterProgram& program, int32_t default_line_length,
                const std::string& answer_file, const std::string& scan_file) {
  const ScanContext context{*program.Table, program.Config, program.BoxId, default_line_length,
                            answer_file, scan_file};
  ScanFile(context);
}

}  // namespace wortsieb
