#include "mail/message_number.h"

#include "util/random_numbers.h"
#include "util/text.h"

namespace wortsieb {

std::string MessageNumberLine() {
  // Two separate statements: the draws must happen in this order.
  const int32_t first = RandomNumber(9);
  const int32_t rest = RandomNumber(32767);
  return "#O-" + ZeroPaddedNumber(first, 1) + ZeroPaddedNumber(rest, 5);
}

}  // namespace wortsieb
