// Fuzz target: "-f" on any exchange file, with rules. An input is the
// exchange file alone (filtered with the rules of RuleUpload), or mail
// lines, three zero bytes and the exchange file: the mail lines are first
// sent as a command mail of Hans Wurst (so that any rule a user can store
// is stored), then the exchange file is filtered by a second run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_box.h"

namespace {

constexpr std::string_view kSeparator("\0\0\0", 3);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& box = wortsieb::fuzzing::FilledBox();
  box.RestoreTable();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t separator = input.find(kSeparator);
  if (separator != std::string_view::npos) {
    std::string upload = wortsieb::fuzzing::CrLf(
        {"#P0001", "VHans Wurst @ QX", "AWortsieb @ QX", "WFilter", "E199703281504"});
    upload += input.substr(0, separator);
    upload += "\r\n#\r\n";
    wortsieb::fuzzing::WriteBytes(box.Path("upload.txt"), upload);
    box.Scan();
    input.remove_prefix(separator + kSeparator.size());
  }
  wortsieb::fuzzing::WriteBytes(box.Path("exchange.txt"), input);
  box.Filter();
  return 0;
}
