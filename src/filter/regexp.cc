#include "filter/regexp.h"

#include "filter/pattern_syntax.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wortsieb {
namespace {

struct Compiled {
  std::string Pattern;
  std::unique_ptr<RE2> Regexp;
  uint32_t Uses = 0;  // compiles not yet released
  uint64_t LastUsed = 0;
};

// Slot i is named by handle i + 1.
struct Cache {
  std::vector<std::unique_ptr<Compiled>> Slots;
  std::unordered_map<std::string, size_t> ByPattern;
  size_t InUse = 0;  // patterns with uses not yet released
  uint64_t Clock = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_max_mem(kRegexpMaxMemory);
  options.set_log_errors(false);  // nothing but the console protocol may write
  options.set_case_sensitive(true);
  return options;
}

// Drops the least recently used patterns that are not in use until the
// cache has room for one more, so that one grown by many patterns in use
// comes back to its size once they are released. Slots stay in place
// (their handle may be reused later).
void MakeRoom(Cache& cache) {
  if (cache.ByPattern.size() < kRegexpCacheSize) return;
  // A caller that keeps many patterns compiled leaves nothing to drop.
  if (cache.InUse >= cache.ByPattern.size()) return;
  std::vector<size_t> idle;
  for (size_t i = 0; i < cache.Slots.size(); ++i) {
    if (cache.Slots[i] && cache.Slots[i]->Uses == 0) idle.push_back(i);
  }
  const size_t drop = std::min(idle.size(), cache.ByPattern.size() - kRegexpCacheSize + 1);
  if (drop == 0) return;
  auto by_age = [&cache](size_t a, size_t b) {
    return cache.Slots[a]->LastUsed < cache.Slots[b]->LastUsed;
  };
  std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(drop - 1), idle.end(),
                   by_age);
  for (size_t n = 0; n < drop; ++n) {
    cache.ByPattern.erase(cache.Slots[idle[n]]->Pattern);
    cache.Slots[idle[n]].reset();
  }
}

Compiled* SlotOf(RegexpHandle handle) {
  Cache& cache = TheCache();
  if (handle == 0 || handle > cache.Slots.size()) return nullptr;
  return cache.Slots[handle - 1].get();
}

}  // namespace

RegexpHandle RegexpCompile(const char* pattern, uint16_t& error_word) {
  Cache& cache = TheCache();
  const std::string text = pattern ? pattern : "";
  auto found = cache.ByPattern.find(text);
  if (found == cache.ByPattern.end()) {
    MakeRoom(cache);
    size_t slot = cache.Slots.size();
    for (size_t i = 0; i < cache.Slots.size(); ++i) {
      if (!cache.Slots[i]) {
        slot = i;
        break;
      }
    }
    if (slot >= 0xFFFF) {  // every handle is in use
      error_word = 1;
      return 0;
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->Pattern = text;
    compiled->Regexp = std::make_unique<RE2>(ExpressionFromPattern(text), PatternOptions());
    if (slot == cache.Slots.size()) cache.Slots.emplace_back();
    cache.Slots[slot] = std::move(compiled);
    found = cache.ByPattern.emplace(text, slot).first;
  }
  Compiled& c = *cache.Slots[found->second];
  c.LastUsed = ++cache.Clock;
  if (!c.Regexp->ok()) {
    // Kept in the cache, so a bad pattern is not parsed again and again.
    error_word = static_cast<uint16_t>(c.Regexp->error_code() == 0 ? 1 : c.Regexp->error_code());
    return 0;
  }
  error_word = 0;
  if (c.Uses++ == 0) ++cache.InUse;
  return static_cast<RegexpHandle>(found->second + 1);
}

void RegexpExecute(RegexpHandle handle, const char* text, RegexpMatch& match) {
  Compiled* c = SlotOf(handle);
  if (c == nullptr || c->Uses == 0 || text == nullptr) return;
  // Offsets are 16-bit words; a longer text is searched in its first 65535.
  size_t length = std::strlen(text);
  if (length > 0xFFFF) length = 0xFFFF;
  const re2::StringPiece subject(text, length);
  re2::StringPiece found;
  if (!c->Regexp->Match(subject, 0, length, RE2::UNANCHORED, &found, 1)) return;
  if (found.data() == nullptr) return;
  match.Start = static_cast<uint16_t>(found.data() - text);
  match.End = static_cast<uint16_t>(match.Start + found.size());
}

void RegexpRelease(RegexpHandle handle) {
  Compiled* c = SlotOf(handle);
  if (c != nullptr && c->Uses > 0 && --c->Uses == 0) --TheCache().InUse;
}

size_t RegexpCachedCount() { return TheCache().ByPattern.size(); }

}  // namespace wortsieb
