// OutputNames: the names of one output that is built under a temporary
// name and then takes its target's place. The job that writes it names
// them once (the filter and the scan each by their own rule), the program
// checks both against its own files, and the writer uses them as given.
#pragma once

#include <string>

namespace wortsieb {

struct OutputNames {
  std::string Named;      // as the command line names it; the console speaks of it
  std::string Target;     // the file replaced: Named, or the file behind its links
  std::string Temporary;  // where the output is built before it takes Target's place
};

}  // namespace wortsieb
