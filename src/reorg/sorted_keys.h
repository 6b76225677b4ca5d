// The keys of an index rebuild, taken in record order and handed out in
// index order: ascending by key (bytes compared unsigned, a key before
// every longer key it begins) and, for equal keys, by record number.
// Memory stays bounded whatever the number of keys: the keys are gathered
// in a block of fixed size, and each full block is sorted and written as
// one run into a temporary file, compressed (each key as what it shares
// with the key before it and the rest, a closing row of one repeated
// byte such as the blanks that pad a field told by its count). The runs
// and the last block are then merged. The temporary file loses its name
// as soon as it is made, so that nothing of it outlives the rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "isam/dos_file.h"

namespace wortsieb {

// The bytes of the block that gathers keys before a run is written.
inline constexpr size_t kSortBlockBytes = size_t{6} << 20;

class SortedKeys {
 public:
  // temporary_path names the temporary file, made only when a block fills.
  explicit SortedKeys(std::string temporary_path, size_t block_bytes = kSortBlockBytes);
  ~SortedKeys();
  SortedKeys(const SortedKeys&) = delete;
  SortedKeys& operator=(const SortedKeys&) = delete;

  // Takes one key (at most 255 bytes) of record `ref`; refs come in
  // ascending order. False with the engine error when a run could not be
  // written, or kIsamRebuildNoMemory when the block cannot be had.
  bool Add(std::string_view key, int32_t ref);
  // Ends the taking; the keys then come out through Next. False with the
  // engine error.
  bool Finish();
  // The next key in index order, valid until the next call; false at the
  // end (IsamSucceeded) or on a failed or damaged read (the engine error).
  bool Next(std::string_view& key, int32_t& ref);

  size_t Count() const { return count_; }
  // Runs written to the temporary file (for tests).
  int Runs() const { return static_cast<int>(runs_.size()); }

 private:
  struct Slot {
    uint64_t Word;    // 8 key bytes from the depth being sorted, big endian
    uint32_t Offset;  // of the entry in the block
    uint32_t Avail;   // key bytes from that depth, at most 9
  };
  struct Run;

  static unsigned __int128 Rank(const Slot& slot);
  bool WriteRun();
  void SortBlock();
  void SortRange(size_t lo, size_t hi, size_t depth);
  std::string_view KeyAt(uint32_t offset) const;
  int32_t RefAt(uint32_t offset) const;
  bool OpenTemporary();
  void Current(size_t source, std::string_view& key, int32_t& ref) const;
  bool Less(size_t a, size_t b) const;  // two sources of the merge, by their current entries
  bool Advance(size_t source);
  void SiftDown(size_t at);

  std::string path_;
  size_t block_bytes_;
  std::unique_ptr<uint8_t[]> block_;
  size_t used_ = 0;
  std::vector<Slot> slots_;
  size_t count_ = 0;
  DosFileRecord temporary_;
  int64_t written_ = 0;
  std::vector<std::unique_ptr<Run>> runs_;
  // The merge: source i < runs_.size() is run i, the last the block.
  std::vector<size_t> heap_;
  size_t block_next_ = 0;
  bool finished_ = false;
  bool handed_out_ = false;  // the top entry went to the caller
};

}  // namespace wortsieb
