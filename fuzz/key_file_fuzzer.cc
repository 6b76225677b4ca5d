// Fuzz target: the .KEY reader on any file. A set it accepts must build
// and split key texts of any record of the described size without reaching
// outside it (the record buffer is exactly that large, so ASan sees any
// step beyond).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_box.h"
#include "store/key_description.h"
#include "store/key_line_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wortsieb::fuzzing::FuzzBox* box = new wortsieb::fuzzing::FuzzBox();
  const std::string path = box->Path("fuzz.KEY");
  wortsieb::fuzzing::WriteBytes(path, std::string_view(reinterpret_cast<const char*>(data), size));
  wortsieb::KeyDescriptionSet set;
  if (!wortsieb::ReadKeyFile(path, set).empty()) return 0;
  (void)set.Layout();

  // A record made of the input's own bytes, then cleared.
  std::vector<uint8_t> record(wortsieb::kKeyRecordLimit);
  for (size_t i = 0; i < record.size(); ++i) record[i] = size > 0 ? data[i % size] : 0;
  for (int key = 0; key <= wortsieb::kMaxKeys + 1; ++key) {
    const std::string text = set.KeyText(record.data(), key);
    std::vector<uint8_t> other(wortsieb::kKeyRecordLimit);
    set.SplitKey(other.data(), text, key);
    set.SplitKey(other.data(), std::string(300, 'x'), key);
    for (int fragment = 0; fragment <= wortsieb::kMaxFragments + 1; ++fragment) {
      set.StoreFragment(other.data(), text, key, fragment);
      const wortsieb::KeyDescription* described = set.Key(key);
      if (described != nullptr && fragment >= 1 && fragment <= described->FragmentCount) {
        const auto& piece = described->Fragments[fragment - 1];
        (void)set.FragmentText(record.data() + wortsieb::kRecordStatusSize + piece.Position, key,
                               fragment);
      }
    }
  }
  return 0;
}
