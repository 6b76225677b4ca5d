/*
 * Runs KeySuccessor in place over a table of keys, with bytes from 1 to 255, and compares each
 * result with the expected next key.
 */
#include "store/key_successor.h"

#include <gtest/gtest.h>

#include <string>

namespace wortsieb {
namespace {

TEST(KeySuccessor, CountsLikeAnOdometer) {
  const std::string high1 = "\xFF";
  struct Case {
    std::string Key;
    std::string Next;
  };
  // A carry out of the front makes the key one byte longer, but at 145 bytes it wraps to all 1s.
  const Case cases[] = {
      {"AB", "AC"},
      {"A\xFF", "B\x01"},
      {"A\xFF\xFF", "B\x01\x01"},
      {"", "\x01"},
      {"\xFF", "\x01\x01"},
      {std::string(145, '\xFF'), std::string(145, '\x01')},
      {std::string(144, '\xFF'), std::string(145, '\x01')},
      {"HANS" + std::string(26, ' '), "HANS" + std::string(25, ' ') + "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Key.size());
    std::string key = c.Key;
    KeySuccessor(key, 1, 255);
    EXPECT_EQ(key, c.Next);
  }
}

}  // namespace
}  // namespace wortsieb
