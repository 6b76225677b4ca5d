/*
 * Steps a key in place to its successor by carrying leftwards: with low 1 and high 255, bytes 65,
 * 255 become 66, 1.
 */
#include "store/key_successor.h"

#include "isam/key_limits.h"

namespace wortsieb {

void KeySuccessor(std::string& key, uint8_t low, uint8_t high) {
  bool carry = true;
  for (size_t i = key.size(); carry && i > 0; --i) {
    uint8_t c = static_cast<uint8_t>(key[i - 1]);
    if (c == high) {
      key[i - 1] = static_cast<char>(low);
    } else {
      key[i - 1] = static_cast<char>(c + 1);
      carry = false;
    }
  }
  // An empty key skips the loop with carry still set and becomes the single character low.
  if (carry) {
    key.insert(key.begin(), static_cast<char>(low));
    if (key.size() > static_cast<size_t>(kMaxKeyLength)) key.resize(kMaxKeyLength);
  }
}

}  // namespace wortsieb
