// Test support for the index trees: an engine with the smallest page pool
// (so that every operation meets evictions), a fresh indexed file in a
// directory of its own, and readers for pages and file bytes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/isam.h"
#include "isam/page.h"
#include "isam/page_pool.h"
#include "isam/tree_check.h"
#include "support/scratch_dir.h"

namespace wortsieb::tree_testing {

// Zero padding makes the byte order of the keys equal their numeric order: 42 gives "000042",
// which sorts before "000100". This holds for numbers from 0 up that fit the width.
inline std::string NumberKey(int n, int width = 6) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, n);
  return text;
}

struct ItemDump {
  std::string Key;
  int32_t Ref = 0;
  int32_t Child = 0;
};

// A copy of one page that stays valid when the pool evicts the page. Leftmost is the child before
// the first item, and each item names the child behind it; a Leftmost of 0 marks a leaf.
struct PageDump {
  int Count = 0;
  int32_t Leftmost = 0;
  std::vector<ItemDump> Items;
  std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& item : Items) keys.push_back(item.Key);
    return keys;
  }
};

inline PageDump ReadTreePage(IndexedFile* file, int k, int32_t page) {
  PageDump dump;
  PageBuffer* buffer = nullptr;
  // An unreadable page fails the test but still returns an empty dump, whose Leftmost of 0 ends a
  // walk down the tree.
  if (!FetchPage(file, page, k, buffer)) {
    ADD_FAILURE() << "page " << page << " unreadable: " << IsamError;
    return dump;
  }
  const PageView view(PageData(buffer));
  dump.Count = view.Count();
  dump.Leftmost = view.LeftmostChild();
  // Items count from 1. The second limit keeps a damaged count from leading past the page, while
  // Count itself keeps the value read.
  for (int i = 1; i <= dump.Count && i <= kMaxItems; ++i) {
    dump.Items.push_back({std::string(view.Key(i)), view.Ref(i), view.Child(i)});
  }
  return dump;
}

// A file that can't be opened gives an empty vector.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An engine left running would keep its own pool size, so it is stopped before the smallest
    // pool is requested.
    if (EngineRunning()) StopEngine();
    ASSERT_GT(StartEngine(0, kMinimumPoolRequest), 0) << IsamError;
    name_ = scratch_.Path("TREE");
  }

  void TearDown() override {
    // Files are closed while the engine still runs; the pointer is cleared because its file is
    // gone.
    CloseAllIndexedFiles();
    file_ = nullptr;
    StopEngine();
  }

  // The first entry of key_specs describes index 1, as indexes count from 1. A failed assertion
  // leaves only this helper, so a caller that must not go on has to check HasFatalFailure.
  void CreateAndOpen(const std::vector<KeySpec>& key_specs, int32_t record_length = 32) {
    KeySpec array[3] = {};
    for (size_t i = 0; i < key_specs.size() && i < 3; ++i) array[i] = key_specs[i];
    CreateIndexedFile(name_, record_length, static_cast<uint16_t>(key_specs.size()), array);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    Open();
  }

  void Open() {
    OpenIndexedFile(file_, name_);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }

  // Later reads then depend on what the close wrote to disk.
  void Reopen() {
    CloseIndexedFile(file_);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
    Open();
  }

  void Add(int k, int32_t ref, const std::string& key) {
    AddKey(file_, k, ref, key);
    ASSERT_TRUE(IsamSucceeded) << "AddKey " << key << " " << ref << ": " << IsamError;
  }

  void Delete(int k, int32_t ref, const std::string& key) {
    DeleteKey(file_, k, ref, key);
    ASSERT_TRUE(IsamSucceeded) << "DeleteKey " << key << " " << ref << ": " << IsamError;
  }

  // The engine is given the name without an extension, so tests that touch the files directly add
  // it here.
  std::string DatPath() const { return name_ + ".DAT"; }
  std::string IxPath() const { return name_ + ".IX"; }

  testing::ScratchDir scratch_{"wortsieb_tree"};
  std::string name_;
  IndexedFile* file_ = nullptr;
};

}  // namespace wortsieb::tree_testing
