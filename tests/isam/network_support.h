// Test support for network mode: an engine started with network type 1,
// keys and records of a small shared file, and stations as forked
// processes. A station opens its own handle after the fork (a handle
// shared with the parent would share its locks) and leaves with _exit.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "isam/isam.h"
#include "isam/tree_check.h"
#include "util/exit_steps.h"
#include "util/record_lock.h"

namespace wortsieb::network_testing {

inline constexpr int32_t kRecordLength = 64;
inline constexpr uint8_t kKeyLength = 20;

inline std::string StationKey(int station, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "S%02d-%06d", station, n);
  return text;
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (NetWareKind() == 0) GTEST_SKIP() << "no byte-range lock service on this machine";
    dir_ = scratch_.Name();
    saved_wait_ = LockWaitTime;
    LockWaitTime = 200;
    ASSERT_GT(StartEngine(1, 0), 0) << IsamError;
    KeySpec key_specs[3] = {{kKeyLength, 0}};
    CreateIndexedFile(Name(), kRecordLength, 1, key_specs);
    ASSERT_TRUE(IsamSucceeded) << IsamError;
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (EngineRunning()) {
      CloseAllIndexedFiles();
      StopEngine();
    }
    LockWaitTime = saved_wait_;
    ClearExitSteps();
    ForgetEngineExitStep();
  }

  std::string Name() const { return dir_ + "/shared"; }
  std::string Dialog() const { return dir_ + "/shared.DIA"; }

  IndexedFile* OpenShared(bool journal = false) {
    IndexedFile* file = nullptr;
    OpenIndexedFile(file, Name(), {.Journal = journal, .Network = true});
    EXPECT_TRUE(IsamSucceeded) << IsamError;
    return file;
  }

  // A shared handle (with the journal) on a table that holds one entry,
  // stored in a lock cycle of its own; nil when that fails.
  IndexedFile* OpenSharedHolding(const std::string& key) {
    IndexedFile* file = OpenShared(true);
    if (file == nullptr) return nullptr;
    LockIndexedFile(file);
    const bool added = AddEntry(file, key);
    UnlockIndexedFile(file);
    EXPECT_TRUE(added && IsamSucceeded) << IsamError;
    return added && IsamSucceeded ? file : nullptr;
  }

  // Runs `body` in a forked station; its result is the exit code.
  pid_t Fork(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int code = body();
      std::fflush(nullptr);
      ::_exit(code);
    }
    children_.push_back(pid);
    return pid;
  }

  // Waits for a station; its exit code, or 100 + signal.
  int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::erase(children_, pid);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 99;
  }

  // Adds a record and its key under the write lock the caller holds.
  static bool AddEntry(IndexedFile* file, const std::string& key) {
    std::vector<uint8_t> record(kRecordLength, 0);
    std::copy(key.begin(), key.end(), record.begin() + 4);
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    if (!IsamSucceeded) return false;
    AddKey(file, 1, ref, key);
    return IsamSucceeded;
  }

  static bool RemoveEntry(IndexedFile* file, const std::string& key) {
    int32_t ref = 0;
    FindKey(file, 1, ref, key);
    if (!IsamSucceeded) return false;
    DeleteKey(file, 1, ref, key);
    if (!IsamSucceeded) return false;
    DeleteRecord(file, ref);
    return IsamSucceeded;
  }

  // Every key of index 1 in order.
  static std::vector<std::string> AllKeys(IndexedFile* file) {
    std::vector<std::string> keys;
    std::string key;
    int32_t ref = 0;
    SearchKey(file, 1, ref, key);
    while (IsamSucceeded) {
      keys.push_back(key);
      SearchKeyGreater(file, 1, ref, key);
    }
    return keys;
  }

  testing::ScratchDir scratch_{"ws_net"};
  std::string dir_;
  uint16_t saved_wait_ = 0;
  std::vector<pid_t> children_;
};

}  // namespace wortsieb::network_testing
