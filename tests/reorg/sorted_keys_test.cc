#include "reorg/sorted_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "isam/status.h"
#include "reorg_fixture.h"

namespace wortsieb {
namespace {

using Entry = std::pair<std::string, int32_t>;
using reorg_testing::ReorgTest;

// Keys as a table makes them and worse: fields padded with blanks, long
// shared beginnings, keys that begin other keys, empty keys, equal keys of
// several records, bytes above 127, zeros inside and at the end.
std::vector<Entry> MixedKeys(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Entry> entries;
  for (int n = 1; n <= count; ++n) {
    std::string key;
    switch (random() % 8) {
      case 0: break;  // empty
      case 1: key = std::string(1 + random() % 3, static_cast<char>(0xE1)); break;
      case 2:
        key = "USER" + std::to_string(random() % 50);
        break;  // begins the padded keys of its user
      case 3: key = std::string(1 + random() % 20, '\0'); break;
      default: {
        std::string user = "USER" + std::to_string(random() % 50) + " BENCH";
        user.resize(30, ' ');
        std::string sender = "ABSENDER" + std::to_string(random() % 300) + "@XY";
        if (random() % 5 == 0) sender += static_cast<char>(0x84);
        sender.resize(50, ' ');
        key = user + std::string(30, ' ') + sender + std::string(random() % 31, ' ');
      }
    }
    entries.emplace_back(key, n);
  }
  return entries;
}

// Whatever the block size (every key in one block, or many runs in the
// temporary file), the keys come out as the index orders them: by the
// unsigned bytes of the key, a key before the longer ones it begins, equal
// keys by record number.
class SortedKeysTest : public ReorgTest {};

TEST_F(SortedKeysTest, KeysComeOutInTheIndexOrder) {
  struct Case {
    const char* Name;
    int Count;
    size_t Block;
    bool Runs;
  };
  const Case cases[] = {
      {"None", 0, kSortBlockBytes, false},          {"One", 1, 4096, false},
      {"InOneBlock", 5000, kSortBlockBytes, false}, {"InManyRuns", 20000, 4096, true},
      {"InAFewRuns", 20000, 256 << 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Entry> entries = MixedKeys(c.Count, 24u + static_cast<uint32_t>(c.Count));
    const std::string path = File("IX~");
    SortedKeys keys(path, c.Block);
    for (const Entry& e : entries) ASSERT_TRUE(keys.Add(e.first, e.second)) << IsamError;
    // The temporary file never keeps a name.
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(keys.Finish()) << IsamError;
    EXPECT_EQ(keys.Runs() > 0, c.Runs);
    EXPECT_EQ(keys.Count(), entries.size());

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      const std::basic_string_view<unsigned char> ka(
          reinterpret_cast<const unsigned char*>(a.first.data()), a.first.size());
      const std::basic_string_view<unsigned char> kb(
          reinterpret_cast<const unsigned char*>(b.first.data()), b.first.size());
      return ka != kb ? ka < kb : a.second < b.second;
    });
    std::vector<Entry> out;
    std::string_view key;
    int32_t ref = 0;
    while (keys.Next(key, ref)) out.emplace_back(std::string(key), ref);
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    ASSERT_EQ(out.size(), entries.size());
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], entries[i]) << "entry " << i;
    }
  }
}

}  // namespace
}  // namespace wortsieb
