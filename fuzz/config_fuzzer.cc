// Fuzz target: the .CFG reader on any file, and the sysop question on the
// names it found and on parts of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_box.h"
#include "store/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wortsieb::fuzzing::FuzzBox* box = new wortsieb::fuzzing::FuzzBox();
  const std::string path = box->Path("fuzz.CFG");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  wortsieb::fuzzing::WriteBytes(path, input);
  wortsieb::Config config(path);
  for (const std::string& entry : config.Entries()) {
    (void)config.IsSysop(entry);
    if (entry.size() > 4) (void)config.IsSysop(std::string_view(entry).substr(4));
  }
  (void)config.IsSysop(input.substr(0, 40));
  (void)config.IsSysop("HANS WURST");
  return 0;
}
