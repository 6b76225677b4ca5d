#include "app/actions.h"

#include <utility>

#include "app/filter_program.h"
#include "mail/answer_file.h"
#include "mail/scan_file.h"
#include "util/console.h"
#include "util/cp437.h"
#include "util/file_identity.h"
#include "util/output_names.h"

namespace wortsieb {

void ScanAction(FilterProgram& program, int32_t default_line_length, const std::string& answer_file,
                const std::string& scan_file) {
  // The answer goes to its file and, before, to its temporary name: never
  // over a file of the program, nor over the file that is scanned.
  OutputNames answer = AnswerOutputNames(answer_file);
  for (const std::string& written : {answer.Named, answer.Temporary}) {
    const char* what = program.IsOwnFile(written)     ? " ist eine Datei des Programms"
                       : SameFile(written, scan_file) ? " ist die gescannte Datei"
                                                      : nullptr;
    if (what != nullptr) {
      ConsoleLine("Scannen: " + written + what + Cp437(" und wird nicht überschrieben!"));
      return;
    }
  }
  const ScanContext context{*program.Table,      program.Config,    program.BoxId,
                            default_line_length, std::move(answer), scan_file};
  ScanFile(context);
}

}  // namespace wortsieb
