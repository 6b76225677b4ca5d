// Data files written byte by byte for the rebuild tests: slot 0 the header,
// then records that are in use (status word 0, a tag byte repeated) or
// free (a chain link), with the engine running and a scratch directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/dos_file.h"
#include "isam/isam.h"
#include "isam/page.h"
#include "support/scratch_dir.h"

namespace wortsieb::reorg_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// One slot: tag 0 is a free record, any other tag a record in use filled
// with it.
inline Bytes Slot(int length, uint8_t tag, int32_t link = -1) {
  Bytes slot(static_cast<size_t>(length), tag);
  if (tag == 0) {
    StoreInt32(slot.data(), link);
  } else {
    StoreInt32(slot.data(), 0);
  }
  return slot;
}

struct Header {
  int32_t FirstFree = -1;
  int32_t FreeCount = 0;
  int32_t Allocated = 0;
  int32_t Length = 0;
  int32_t Indexes = 0;
  uint8_t InUpdate = 0;
};

// A data file of the given tags (0 = free); the free records are chained
// in slot order and the header agrees with the slots.
inline Bytes DataFile(int length, const std::vector<uint8_t>& tags, int32_t indexes = 0) {
  Header h;
  h.Length = length;
  h.Allocated = static_cast<int32_t>(tags.size());
  h.Indexes = indexes;
  std::vector<int32_t> free;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == 0) free.push_back(static_cast<int32_t>(i + 1));
  }
  h.FreeCount = static_cast<int32_t>(free.size());
  if (!free.empty()) h.FirstFree = free.front();
  Bytes bytes(static_cast<size_t>(length), 0);
  StoreInt32(bytes.data() + 0, h.FirstFree);
  StoreInt32(bytes.data() + 4, h.FreeCount);
  StoreInt32(bytes.data() + 8, h.Allocated);
  StoreInt32(bytes.data() + 12, h.Length);
  StoreInt32(bytes.data() + 16, h.Indexes);
  bytes[20] = h.InUpdate;
  size_t next = 1;
  for (uint8_t tag : tags) {
    int32_t link = -1;
    if (tag == 0) link = next < free.size() ? free[next++] : -1;
    const Bytes slot = Slot(length, tag, link);
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  return bytes;
}

// The tags of the records of a data file, in slot order (0 for a free one).
inline std::vector<uint8_t> Tags(const Bytes& file, int length) {
  std::vector<uint8_t> tags;
  for (size_t at = static_cast<size_t>(length); at + static_cast<size_t>(length) <= file.size();
       at += static_cast<size_t>(length)) {
    const bool free = LoadInt32(file.data() + at) != 0;
    tags.push_back(free ? 0 : file[at + 4]);
  }
  return tags;
}

inline int32_t HeaderField(const Bytes& file, int offset) {
  return file.size() >= 21 ? LoadInt32(file.data() + offset) : INT32_MIN;
}

class ReorgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EngineRunning()) StopEngine();
    StartEngine(0, 0);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }
  void TearDown() override {
    CloseAllIndexedFiles();
    StopEngine();
  }

  std::string Base() const { return scratch_.Path("RULES"); }
  std::string File(const char* extension) const { return Base() + "." + extension; }

  testing::ScratchDir scratch_{"ws_reorg"};
};

}  // namespace wortsieb::reorg_testing
