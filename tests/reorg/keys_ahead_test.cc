// A rebuild that takes the keys in the data pass ends exactly as one whose
// index passes read the new data file: the same data, index and log
// files, the same progress counts and the same outcome, whatever the keys
// meet on the way (a refused key, a failing key function, a key too long,
// a progress procedure that stops, a data file changed in between).
#include "reorg/keys_ahead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "isam/error_numbers.h"
#include "isam/status.h"
#include "reorg/data_rebuild.h"
#include "reorg/index_rebuild.h"
#include "reorg/table_alone.h"
#include "reorg_fixture.h"

namespace wortsieb {
namespace {

using reorg_testing::Bytes;
using reorg_testing::ReadFile;
using reorg_testing::ReorgTest;
using reorg_testing::WriteFile;
using Calls = std::vector<std::vector<int32_t>>;

constexpr int kLength = 40;
const IndexLayout kLayout = {{{8, 0}, {1, 1}, {0, 0}}};

// A record in use: key 1 the counted text at offset 4 (unique), key 2 the
// byte at offset 30 (may repeat). A key 1 of "BAD" fails key 2; "" is a
// free record.
Bytes Record(const std::string& key1, char key2) {
  Bytes record(kLength, 0);
  if (key1.empty()) {
    StoreInt32(record.data(), -1);
    return record;
  }
  record[4] = static_cast<uint8_t>(key1.size());
  std::memcpy(record.data() + 5, key1.data(), key1.size());
  record[30] = static_cast<uint8_t>(key2);
  return record;
}

std::string KeyOf(const void* record, int key_number) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  const std::string key1(reinterpret_cast<const char*>(bytes) + 5, bytes[4]);
  if (key_number == 1) return key1;
  if (key1 == "BAD") {
    IsamFail(kIsamSystemError);
    return {};
  }
  return std::string(1, static_cast<char>(bytes[30]));
}

Calls calls;
Calls stop_at;  // {pass, count}: the progress call that stops the rebuild

void Count(uint16_t pass, int32_t read, int32_t taken, const void* /*record*/,
           uint16_t /*length*/) {
  calls.push_back({pass, read, taken});
  for (const auto& s : stop_at) {
    if (s[0] == pass && s[1] == read) IsamFail(kIsamSystemError);
  }
}

struct Outcome {
  uint8_t Succeeded = 0;
  uint16_t Error = 0;
  Calls Progress;
  Bytes Data;
  Bytes Index;
  Bytes Log;
  bool Held = false;  // the keys after the data pass
};

struct Case {
  const char* Name;
  std::vector<std::pair<std::string, char>> Records;
  Calls StopAt;
  bool ChangeBetween = false;  // a record added to the new data file before the index rebuild
  size_t BlockBytes = kSortBlockBytes;
  bool Held = true;  // every key taken in the data pass
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

class KeysAheadTest : public ReorgTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    ReorgTest::SetUp();
    AloneWaitTime = 200;
  }
  void TearDown() override {
    ProgressHook = nullptr;
    AloneWaitTime = 0;
    ReorgTest::TearDown();
  }

  Outcome Run(const Case& c, bool ahead) {
    Bytes file(kLength, 0);
    int32_t free_head = -1;
    for (size_t i = 0; i < c.Records.size(); ++i) {
      if (c.Records[i].first.empty() && free_head == -1) free_head = static_cast<int32_t>(i + 1);
    }
    StoreInt32(file.data() + 0, free_head);
    int32_t free_count = 0;
    for (const auto& r : c.Records) free_count += r.first.empty() ? 1 : 0;
    StoreInt32(file.data() + 4, free_count);
    StoreInt32(file.data() + 8, static_cast<int32_t>(c.Records.size()));
    StoreInt32(file.data() + 12, kLength);
    StoreInt32(file.data() + 16, 2);
    for (const auto& [key1, key2] : c.Records) {
      const Bytes r = Record(key1, key2);
      file.insert(file.end(), r.begin(), r.end());
    }
    // The free records chained in slot order.
    int32_t previous = 0;
    for (size_t i = 0; i < c.Records.size(); ++i) {
      if (!c.Records[i].first.empty()) continue;
      const int32_t n = static_cast<int32_t>(i + 1);
      if (previous != 0) StoreInt32(file.data() + ptrdiff_t{previous} * kLength, n);
      previous = n;
    }
    std::filesystem::remove(File("IX"));
    std::filesystem::remove(File("MSG"));
    WriteFile(File("DAT"), file);

    calls.clear();
    stop_at = c.StopAt;
    ProgressHook = Count;
    KeysAhead keys(File("IX") + "~", 2, kLayout, KeyOf, c.BlockBytes);
    Outcome o;
    RebuildDataFile(Base(), kLength, kLength, CopyLiveRecord, LockWaitTime,
                    ahead ? &keys : nullptr);
    o.Held = keys.Held() && keys.Records() > 0;
    if (IsamSucceeded && c.ChangeBetween) {
      Bytes data = ReadFile(File("DAT"));
      const Bytes extra = Record("LATE", 'z');
      data.insert(data.end(), extra.begin(), extra.end());
      StoreInt32(data.data() + 8, LoadInt32(data.data() + 8) + 1);
      WriteFile(File("DAT"), data);
    }
    if (IsamSucceeded) {
      bool log_written = false;
      RebuildIndexes(Base(), 2, kLayout, KeyOf, UnaddableRecords::kDelete, log_written,
                     LockWaitTime, ahead ? &keys : nullptr);
    }
    o.Succeeded = IsamSucceeded;
    o.Error = IsamError;
    o.Progress = calls;
    o.Data = ReadFile(File("DAT"));
    o.Index = ReadFile(File("IX"));
    o.Log = ReadFile(File("MSG"));
    return o;
  }
};

TEST_P(KeysAheadTest, EndsAsARebuildThatReadsTheDataFile) {
  const Case& c = GetParam();
  const Outcome read = Run(c, false);
  const Outcome ahead = Run(c, true);
  EXPECT_EQ(ahead.Succeeded, read.Succeeded);
  EXPECT_EQ(ahead.Error, read.Error);
  EXPECT_EQ(ahead.Progress, read.Progress);
  EXPECT_EQ(ahead.Data, read.Data);
  EXPECT_EQ(ahead.Index, read.Index);
  EXPECT_EQ(ahead.Log, read.Log);
  EXPECT_FALSE(read.Index.empty());
  EXPECT_EQ(ahead.Held, c.Held);
}

std::vector<std::pair<std::string, char>> Many(int count) {
  std::vector<std::pair<std::string, char>> records;
  for (int i = 0; i < count; ++i) {
    // Keys out of order, every seventh repeating an earlier one, every
    // eleventh slot free.
    const int n = (i * 37) % count;
    records.emplace_back(i % 11 == 5 ? "" : "K" + std::to_string(i % 7 == 3 ? n / 2 : n),
                         static_cast<char>('a' + i % 5));
  }
  return records;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeysAheadTest,
    ::testing::Values(
        Case{"RefusedKeysAreDeletedAndLeaveTheLaterIndex",
             {{"B", 'x'}, {"", 0}, {"A", 'y'}, {"B", 'x'}, {"C", 'x'}, {"A", 'z'}, {"D", 'y'}},
             {}},
        Case{"ManyKeysInSeveralRuns", Many(600), {}, false, 4096},
        Case{"AFailingKeyFunction",
             {{"A", 'x'}, {"B", 'y'}, {"BAD", 'y'}, {"C", 'x'}},
             {},
             false,
             kSortBlockBytes,
             false},
        Case{"AKeyTooLong",
             {{"A", 'x'}, {"TOOLONGKEY", 'y'}, {"C", 'x'}},
             {},
             false,
             kSortBlockBytes,
             false},
        Case{"AProgressThatStopsTheSecondPass",
             {{"A", 'x'}, {"A", 'y'}, {"B", 'x'}, {"C", 'y'}, {"D", 'x'}},
             {{2, 2}}},
        Case{"AProgressThatStopsTheFirstPass", Many(50), {{1, 20}}},
        Case{"ADataFileChangedInBetween", {{"A", 'x'}, {"", 0}, {"B", 'y'}}, {}, true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace wortsieb
