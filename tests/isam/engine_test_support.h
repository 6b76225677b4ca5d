// Test support for the engine's core: a running engine, a scratch directory
// of its own per test, and readers and writers of raw file bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/page.h"
#include "support/scratch_dir.h"
#include "util/exit_steps.h"

namespace wortsieb::engine_testing {

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> Int32Bytes(int32_t v) {
  std::vector<uint8_t> b(4);
  StoreInt32(b.data(), v);
  return b;
}

inline int32_t Int32At(const std::vector<uint8_t>& bytes, size_t offset) {
  return offset + 4 <= bytes.size() ? LoadInt32(bytes.data() + offset) : INT32_MIN;
}

inline int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// A running engine (the given pool request) and a scratch directory; the
// engine is stopped and the directory removed afterwards.
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(int32_t memory_to_keep = 0) : memory_to_keep_(memory_to_keep) {}

  void SetUp() override { ASSERT_GT(StartEngine(0, memory_to_keep_), 0) << IsamError; }

  void TearDown() override {
    if (EngineRunning()) {
      CloseAllIndexedFiles();
      StopEngine();
    }
    ClearExitSteps();
    ForgetEngineExitStep();
  }

  std::string Path(const std::string& name) const { return scratch_.Path(name); }

  // Creates an indexed file with the given key lengths (no duplicates).
  void Create(const std::string& name, int32_t record_length, std::vector<uint8_t> key_lengths) {
    KeySpec key_specs[3];
    for (size_t k = 0; k < key_lengths.size() && k < 3; ++k)
      key_specs[k].KeyLength = key_lengths[k];
    CreateIndexedFile(Path(name), record_length, static_cast<uint16_t>(key_lengths.size()),
                      key_specs);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }

  IndexedFile* Open(const std::string& name, bool read_only = false) {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Path(name), {.ReadOnly = read_only});
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return file;
  }

  testing::ScratchDir scratch_{"wortsieb-isam"};
  int32_t memory_to_keep_;
};

}  // namespace wortsieb::engine_testing
