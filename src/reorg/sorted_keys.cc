#include "reorg/sorted_keys.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "isam/error_numbers.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// An entry in the block: record number (4 bytes), key length, key.
constexpr size_t kEntryHead = 5;
// The most bytes one entry takes in a run: record number (5), the three
// counts, the key, the repeated byte.
constexpr size_t kMostEncoded = 5 + 3 + 255 + 1;
constexpr size_t kWriteBytes = size_t{64} << 10;
// What the read buffers of the runs take together, and each at least.
constexpr size_t kReadBytes = size_t{2} << 20;
constexpr size_t kLeastRead = size_t{4} << 10;
constexpr size_t kMostRead = size_t{64} << 10;
constexpr size_t kSmallRange = 12;

uint64_t WordAt(std::string_view key, size_t depth) {
  uint8_t bytes[8] = {};
  if (depth < key.size())
    std::memcpy(bytes, key.data() + depth, std::min<size_t>(8, key.size() - depth));
  uint64_t value = 0;
  std::memcpy(&value, bytes, 8);
  if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
  return value;
}

// The bytes that a and b share from `from` on, at most `most`.
size_t Shared(const char* a, const char* b, size_t most) {
  size_t n = 0;
  while (n + 8 <= most) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return n + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
      } else {
        return n + static_cast<size_t>(std::countl_zero(x ^ y) / 8);
      }
    }
    n += 8;
  }
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

// -1, 0, +1 by key from `depth` on (the bytes before are equal).
int CompareFrom(std::string_view a, std::string_view b, size_t depth) {
  const size_t la = a.size() - depth;
  const size_t lb = b.size() - depth;
  const int c = std::memcmp(a.data() + depth, b.data() + depth, std::min(la, lb));
  if (c != 0) return c < 0 ? -1 : 1;
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

// How many of the last bytes of the n at p equal the last one.
size_t Repeated(const char* p, size_t n) {
  if (n == 0) return 0;
  const auto last = static_cast<unsigned char>(p[n - 1]);
  const uint64_t row = 0x0101010101010101ULL * last;
  size_t count = 0;
  while (count + 8 <= n) {
    uint64_t word = 0;
    std::memcpy(&word, p + n - count - 8, 8);
    if (word != row) break;
    count += 8;
  }
  while (count < n && static_cast<unsigned char>(p[n - 1 - count]) == last) ++count;
  return count;
}

size_t PutVarint(uint8_t* to, uint32_t value) {
  size_t n = 0;
  while (value >= 0x80) {
    to[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  to[n++] = static_cast<uint8_t>(value);
  return n;
}

}  // namespace

// One run in the temporary file, read through a buffer of its own.
struct SortedKeys::Run {
  int64_t Position = 0;  // next byte to read
  int64_t End = 0;
  std::vector<uint8_t> Buffer;
  size_t Begin = 0;  // unread bytes: Buffer[Begin, Filled)
  size_t Filled = 0;
  std::string Key;
  int32_t Ref = 0;
};

SortedKeys::SortedKeys(std::string temporary_path, size_t block_bytes)
    : path_(std::move(temporary_path)), block_bytes_(std::max<size_t>(block_bytes, 4096)) {
  MakeFileRecord(temporary_, path_);
}

SortedKeys::~SortedKeys() {
  if (temporary_.Handle >= 0) {
    const bool succeeded = IsamSucceeded;
    const uint16_t error = IsamError;
    CloseDosFile(temporary_);
    ResetIsamStatus();
    if (!succeeded) IsamFail(error);
  }
}

std::string_view SortedKeys::KeyAt(uint32_t offset) const {
  return {reinterpret_cast<const char*>(block_.get() + offset + kEntryHead), block_[offset + 4]};
}

int32_t SortedKeys::RefAt(uint32_t offset) const {
  int32_t ref = 0;
  std::memcpy(&ref, block_.get() + offset, 4);
  return ref;
}

bool SortedKeys::Add(std::string_view key, int32_t ref) {
  if (key.size() > 255) key = key.substr(0, 255);
  if (!block_) {
    block_.reset(new (std::nothrow) uint8_t[block_bytes_]);
    if (!block_) return IsamFail(kIsamRebuildNoMemory);
  }
  if (used_ + kEntryHead + key.size() > block_bytes_ && !WriteRun()) return false;
  uint8_t* at = block_.get() + used_;
  std::memcpy(at, &ref, 4);
  at[4] = static_cast<uint8_t>(key.size());
  std::memcpy(at + kEntryHead, key.data(), key.size());
  slots_.push_back({0, static_cast<uint32_t>(used_), 0});
  used_ += kEntryHead + key.size();
  ++count_;
  return true;
}

// The order of the slots of a range: by the word, then the bytes left,
// then the entry (the record), in one comparison.
unsigned __int128 SortedKeys::Rank(const Slot& slot) {
  return static_cast<unsigned __int128>(slot.Word) << 64 | static_cast<uint64_t>(slot.Avail) << 32 |
         slot.Offset;
}

void SortedKeys::SortBlock() { SortRange(0, slots_.size(), 0); }

// A radix sort over the keys' bytes, eight at a time: the range shares
// its keys' first `depth` bytes; the bytes that all of them share beyond
// are passed over at once, the range is ordered by the next eight, and
// each group equal there is sorted further. Keys equal to the end keep
// the order of their entries, which is the order of their records.
void SortedKeys::SortRange(size_t lo, size_t hi, size_t depth) {
  if (hi - lo < 2) return;
  if (hi - lo <= kSmallRange) {
    for (size_t i = lo + 1; i < hi; ++i) {
      const Slot slot = slots_[i];
      const std::string_view key = KeyAt(slot.Offset);
      size_t j = i;
      while (j > lo && CompareFrom(key, KeyAt(slots_[j - 1].Offset), depth) < 0) {
        slots_[j] = slots_[j - 1];
        --j;
      }
      slots_[j] = slot;
    }
    return;
  }
  const std::string_view first = KeyAt(slots_[lo].Offset);
  size_t common = first.size() - depth;
  for (size_t i = lo + 1; i < hi && common > 0; ++i) {
    const std::string_view key = KeyAt(slots_[i].Offset);
    common = Shared(first.data() + depth, key.data() + depth, std::min(common, key.size() - depth));
  }
  depth += common;
  for (size_t i = lo; i < hi; ++i) {
    const std::string_view key = KeyAt(slots_[i].Offset);
    slots_[i].Word = WordAt(key, depth);
    slots_[i].Avail = static_cast<uint32_t>(std::min<size_t>(key.size() - depth, 9));
  }
  std::sort(slots_.begin() + static_cast<ptrdiff_t>(lo),
            slots_.begin() + static_cast<ptrdiff_t>(hi),
            [](const Slot& a, const Slot& b) { return Rank(a) < Rank(b); });
  for (size_t i = lo; i < hi;) {
    size_t j = i + 1;
    while (j < hi && slots_[j].Word == slots_[i].Word && slots_[j].Avail == slots_[i].Avail) ++j;
    if (j - i > 1 && slots_[i].Avail == 9) SortRange(i, j, depth + 8);
    i = j;
  }
}

bool SortedKeys::OpenTemporary() {
  CreateDosFile(temporary_);
  if (!IsamSucceeded) return false;
  // Nameless from now on: a rebuild cut short leaves nothing behind.
  DosFileRecord name;
  MakeFileRecord(name, path_);
  EraseDosFile(name);
  return IsamSucceeded;
}

bool SortedKeys::WriteRun() {
  if (temporary_.Handle < 0 && !OpenTemporary()) return false;
  SortBlock();
  auto run = std::make_unique<Run>();
  run->Position = written_;
  std::vector<uint8_t> out(kWriteBytes);
  size_t filled = 0;
  std::string_view previous;
  for (const Slot& slot : slots_) {
    if (filled + kMostEncoded > out.size()) {
      WriteBlockAt(temporary_, written_, static_cast<int64_t>(filled), out.data());
      if (!IsamSucceeded) return false;
      written_ += static_cast<int64_t>(filled);
      filled = 0;
    }
    const std::string_view key = KeyAt(slot.Offset);
    const size_t shared =
        Shared(previous.data(), key.data(), std::min(previous.size(), key.size()));
    size_t rest = key.size() - shared;
    size_t repeated = Repeated(key.data() + shared, rest);
    if (repeated < 2) repeated = 0;
    rest -= repeated;
    uint8_t* at = out.data() + filled;
    size_t n = PutVarint(at, static_cast<uint32_t>(RefAt(slot.Offset)));
    at[n++] = static_cast<uint8_t>(key.size());
    at[n++] = static_cast<uint8_t>(shared);
    at[n++] = static_cast<uint8_t>(rest);
    std::memcpy(at + n, key.data() + shared, rest);
    n += rest;
    if (repeated > 0) at[n++] = static_cast<uint8_t>(key.back());
    filled += n;
    previous = key;
  }
  WriteBlockAt(temporary_, written_, static_cast<int64_t>(filled), out.data());
  if (!IsamSucceeded) return false;
  written_ += static_cast<int64_t>(filled);
  run->End = written_;
  runs_.push_back(std::move(run));
  slots_.clear();
  used_ = 0;
  return true;
}

bool SortedKeys::Finish() {
  ResetIsamStatus();
  finished_ = true;
  SortBlock();
  const size_t sources = runs_.size() + 1;
  const size_t read =
      std::clamp(kReadBytes / std::max<size_t>(runs_.size(), 1), kLeastRead, kMostRead);
  heap_.clear();
  for (size_t i = 0; i < sources; ++i) {
    if (i < runs_.size()) runs_[i]->Buffer.resize(std::max(read, 2 * kMostEncoded));
    if (Advance(i)) {
      heap_.push_back(i);
    } else if (!IsamSucceeded) {
      return false;
    }
  }
  for (size_t i = heap_.size() / 2; i-- > 0;) SiftDown(i);
  return true;
}

// The next entry of source i; false at its end or on an error.
bool SortedKeys::Advance(size_t source) {
  if (source == runs_.size()) {
    if (block_next_ >= slots_.size()) return false;
    ++block_next_;
    return true;
  }
  Run& run = *runs_[source];
  if (run.Filled - run.Begin < kMostEncoded && run.Position < run.End) {
    std::memmove(run.Buffer.data(), run.Buffer.data() + run.Begin, run.Filled - run.Begin);
    run.Filled -= run.Begin;
    run.Begin = 0;
    const int64_t piece = std::min<int64_t>(static_cast<int64_t>(run.Buffer.size() - run.Filled),
                                            run.End - run.Position);
    ReadBlockAt(temporary_, run.Position, piece, run.Buffer.data() + run.Filled);
    if (!IsamSucceeded) return false;
    run.Position += piece;
    run.Filled += static_cast<size_t>(piece);
  }
  if (run.Begin == run.Filled) return false;
  const uint8_t* at = run.Buffer.data() + run.Begin;
  const size_t left = run.Filled - run.Begin;
  size_t n = 0;
  uint32_t ref = 0;
  for (int shift = 0;; shift += 7) {
    if (n >= left || shift > 28) return IsamCorrupt("sorted keys: record number");
    const uint8_t b = at[n++];
    ref |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  if (n + 3 > left) return IsamCorrupt("sorted keys: counts");
  const size_t total = at[n];
  const size_t shared = at[n + 1];
  const size_t rest = at[n + 2];
  n += 3;
  const bool repeated = total > shared + rest;
  if (shared > run.Key.size() || shared + rest > total || n + rest + (repeated ? 1 : 0) > left) {
    return IsamCorrupt("sorted keys: key");
  }
  run.Key.resize(shared);
  run.Key.append(reinterpret_cast<const char*>(at + n), rest);
  n += rest;
  if (repeated) run.Key.append(total - shared - rest, static_cast<char>(at[n++]));
  run.Ref = static_cast<int32_t>(ref);
  run.Begin += n;
  return true;
}

void SortedKeys::Current(size_t source, std::string_view& key, int32_t& ref) const {
  if (source == runs_.size()) {
    const uint32_t offset = slots_[block_next_ - 1].Offset;
    key = KeyAt(offset);
    ref = RefAt(offset);
  } else {
    key = runs_[source]->Key;
    ref = runs_[source]->Ref;
  }
}

bool SortedKeys::Less(size_t a, size_t b) const {
  std::string_view ka;
  std::string_view kb;
  int32_t ra = 0;
  int32_t rb = 0;
  Current(a, ka, ra);
  Current(b, kb, rb);
  const int c = CompareFrom(ka, kb, 0);
  return c != 0 ? c < 0 : ra < rb;
}

void SortedKeys::SiftDown(size_t at) {
  const size_t n = heap_.size();
  for (;;) {
    size_t least = at;
    const size_t left = 2 * at + 1;
    if (left < n && Less(heap_[left], heap_[least])) least = left;
    if (left + 1 < n && Less(heap_[left + 1], heap_[least])) least = left + 1;
    if (least == at) return;
    std::swap(heap_[at], heap_[least]);
    at = least;
  }
}

bool SortedKeys::Next(std::string_view& key, int32_t& ref) {
  ResetIsamStatus();
  if (!finished_) return false;
  // The entry handed out last stays valid until now: its source moves on
  // only here.
  if (handed_out_ && !heap_.empty()) {
    handed_out_ = false;
    if (Advance(heap_[0])) {
      SiftDown(0);
    } else {
      if (!IsamSucceeded) return false;
      heap_[0] = heap_.back();
      heap_.pop_back();
      if (!heap_.empty()) SiftDown(0);
    }
  }
  if (heap_.empty()) return false;
  Current(heap_[0], key, ref);
  handed_out_ = true;
  return true;
}

}  // namespace wortsieb
