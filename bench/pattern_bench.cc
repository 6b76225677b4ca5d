// Pattern matching as filtering uses it: every message's sender is matched
// against each of a user's rules. MatchPattern keeps compiled patterns in
// the module's cache; its peer compiles every pattern anew for each call,
// as the plain compile/execute/release protocol would. Same patterns, same
// texts, same run.
#include <re2/re2.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "filter/pattern.h"

namespace {

using Clock = std::chrono::steady_clock;

int CompileEveryTime(const std::string& pattern, const std::string& text) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  RE2 re(pattern, options);
  re2::StringPiece found;
  if (!re.ok() || !re.Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1)) return 0;
  return static_cast<int>(found.size());
}

}  // namespace

int main() {
  constexpr int kMessages = 20000;
  constexpr int kRules = 50;
  std::vector<std::string> patterns;
  patterns.reserve(kRules);
  for (int r = 0; r < kRules; ++r) {
    patterns.push_back(r % 2 ? "MEIER" + std::to_string(r) + "@X[YZ]"
                             : "^SPAM.*" + std::to_string(r));
  }
  std::vector<std::string> senders;
  senders.reserve(kMessages);
  for (int m = 0; m < kMessages; ++m)
    senders.push_back("HANSWURST" + std::to_string(m % 977) + "@QX");

  long hits = 0;
  auto t0 = Clock::now();
  for (const auto& s : senders)
    for (const auto& p : patterns) hits += wortsieb::MatchPattern(p, s);
  auto t1 = Clock::now();
  for (const auto& s : senders)
    for (const auto& p : patterns) hits += CompileEveryTime(p, s);
  auto t2 = Clock::now();

  const double cached = std::chrono::duration<double>(t1 - t0).count();
  const double anew = std::chrono::duration<double>(t2 - t1).count();
  std::printf("%d messages x %d rules (hits %ld)\n", kMessages, kRules, hits);
  std::printf("MatchPattern (cached)   %8.3f s\n", cached);
  std::printf("compile on every call   %8.3f s\n", anew);
  std::printf("ratio                   %8.2f x\n", anew / cached);
  return 0;
}
