/*
 * All draws come from one static generator, so seeding it restarts the sequence for every later
 * caller; unseeded, it starts from 1.
 */
#include "util/random_numbers.h"

#include <chrono>
#include <random>

namespace wortsieb {
namespace {

std::mt19937& Generator() {
  static std::mt19937 generator(1);
  return generator;
}

}  // namespace

void SeedRandom(uint32_t seed) { Generator().seed(seed); }

void SeedRandomFromClock() {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  const auto steady = std::chrono::steady_clock::now().time_since_epoch().count();
  // The shift folds the upper half of the ticks into the 32 bits that the cast keeps.
  SeedRandom(static_cast<uint32_t>(ticks ^ (ticks >> 32) ^ steady));
}

int32_t RandomNumber(int32_t range) {
  if (range <= 0) return 0;
  std::uniform_int_distribution<int32_t> pick(0, range - 1);
  return pick(Generator());
}

}  // namespace wortsieb
