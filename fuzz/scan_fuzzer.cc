// Fuzz target: "-s" on any upload, with a rule table behind it. Every
// input meets the same table (the rules of RuleUpload) and the same
// sysops, and is scanned by a whole program run. Afterwards the table's
// indexes must still be sound: a scan changes the table only through the
// store's whole-record operations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_box.h"
#include "isam/isam.h"
#include "isam/tree_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& box = wortsieb::fuzzing::FilledBox();
  box.RestoreTable();
  wortsieb::fuzzing::WriteBytes(box.Path("upload.txt"),
                                std::string_view(reinterpret_cast<const char*>(data), size));
  box.Scan();
  wortsieb::fuzzing::CheckTableSound(box);
  return 0;
}
