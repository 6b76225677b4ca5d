#include "filter/regexp.h"

#include "filter/pattern_syntax.h"

#include <re2/re2.h>

#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace wortsieb {
namespace {

struct Compiled {
  std::string pattern;
  std::unique_ptr<RE2> regexp;
  uint32_t uses = 0;          // compiles not yet released
  uint64_t last_used = 0;
};

// Slot i is named by handle i + 1.
struct Cache {
  std::vector<std::unique_ptr<Compiled>> slots;
  std::unordered_map<std::string, size_t> by_pattern;
  uint64_t clock = 0;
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

// Drops the least recently used pattern that is not in use, if the cache is
// full. Slots stay in place (their handle may be reused later).
void MakeRoom(Cache& cache) {
  if (cache.by_pattern.size() < kRegexpCacheSize) return;
  Compiled* oldest = nullptr;
  size_t oldest_slot = 0;
  for (size_t i = 0; i < cache.slots.size(); ++i) {
    Compiled* c = cache.slots[i].get();
    if (c == nullptr || c->uses != 0) continue;
    if (oldest == nullptr || c->last_used < oldest->last_used) {
      oldest = c;
      oldest_slot = i;
    }
  }
  if (oldest == nullptr) return;
  cache.by_pattern.erase(oldest->pattern);
  cache.slots[oldest_slot].reset();
}

Compiled* SlotOf(RegexpHandle handle) {
  Cache& cache = TheCache();
  if (handle == 0 || handle > cache.slots.size()) return nullptr;
  return cache.slots[handle - 1].get();
}

}  // namespace

RegexpHandle RegexpCompile(const char* pattern, uint16_t& error_word) {
  Cache& cache = TheCache();
  const std::string text = pattern ? pattern : "";
  auto found = cache.by_pattern.find(text);
  if (found == cache.by_pattern.end()) {
    MakeRoom(cache);
    size_t slot = cache.slots.size();
    for (size_t i = 0; i < cache.slots.size(); ++i) {
      if (!cache.slots[i]) {
        slot = i;
        break;
      }
    }
    if (slot >= 0xFFFF) {  // every handle is in use
      error_word = 1;
      return 0;
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->pattern = text;
    compiled->regexp = std::make_unique<RE2>(ExpressionFromPattern(text), PatternOptions());
    if (slot == cache.slots.size()) cache.slots.emplace_back();
    cache.slots[slot] = std::move(compiled);
    found = cache.by_pattern.emplace(text, slot).first;
  }
  Compiled& c = *cache.slots[found->second];
  c.last_used = ++cache.clock;
  if (!c.regexp->ok()) {
    // Kept in the cache, so a bad pattern is not parsed again and again.
    error_word = static_cast<uint16_t>(c.regexp->error_code() == 0 ? 1 : c.regexp->error_code());
    return 0;
  }
  error_word = 0;
  ++c.uses;
  return static_cast<RegexpHandle>(found->second + 1);
}

void RegexpExecute(RegexpHandle handle, const char* text, RegexpMatch& match) {
  Compiled* c = SlotOf(handle);
  if (c == nullptr || c->uses == 0 || text == nullptr) return;
  // Offsets are 16-bit words; a longer text is searched in its first 65535.
  size_t length = std::strlen(text);
  if (length > 0xFFFF) length = 0xFFFF;
  const re2::StringPiece subject(text, length);
  re2::StringPiece found;
  if (!c->regexp->Match(subject, 0, length, RE2::UNANCHORED, &found, 1)) return;
  if (found.data() == nullptr) return;
  match.start = static_cast<uint16_t>(found.data() - text);
  match.end = static_cast<uint16_t>(match.start + found.size());
}

void RegexpRelease(RegexpHandle handle) {
  Compiled* c = SlotOf(handle);
  if (c != nullptr && c->uses > 0) --c->uses;
}

size_t RegexpCachedCount() { return TheCache().by_pattern.size(); }

}  // namespace wortsieb
