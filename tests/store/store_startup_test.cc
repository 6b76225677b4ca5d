/*
 * Checks how command line switches and the machine's NetWare kind choose the net type, and that
 * starting the store brings the engine up and leaves an exit step that takes it down. The engine
 * and the exit steps are state of the whole process, so a test that starts the store first stops a
 * running engine and clears old steps. A start expected to fail ends its process and therefore
 * runs in a death test's child.
 */
#include "store/store_startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "isam/isam.h"
#include "store/keyed_table.h"
#include "util/exit_steps.h"
#include "util/record_lock.h"

namespace wortsieb {
namespace {

struct Arguments {
  explicit Arguments(std::vector<std::string> words) : Words(std::move(words)) {
    // The pointers lead into the strings of Words, so Words must not change afterwards. No null
    // pointer follows the last one; readers must go by argc().
    for (std::string& w : Words) Pointers.push_back(w.data());
  }
  int argc() { return static_cast<int>(Pointers.size()); }
  char** argv() { return Pointers.data(); }
  std::vector<std::string> Words;
  std::vector<char*> Pointers;
};

TEST(ChooseNetType, SwitchesInAnyCaseLastOneWins) {
  struct Case {
    std::vector<std::string> Args;
    uint8_t NetwareKind;
    uint8_t Type;
  };
  // Without a valid switch, kind 0 gives type 0 and kinds 1 and 2 give type 1; a switch overrides
  // the kind, as /novell does at kind 0.
  const Case cases[] = {
      {{"prog", "-l"}, 0, 0},
      {{"prog", "-l"}, 1, 1},
      {{"prog", "-l"}, 2, 1},
      {{"prog", "/nonet"}, 2, 0},
      {{"prog", "-s", "/NoNet", "x"}, 1, 0},
      {{"prog", "/NOVELL", "/NONET"}, 0, 0},
      {{"prog", "/NONET", "/novell"}, 0, 1},
      {{"prog", "/msnet"}, 1, 2},
      {{"prog", "/NONETX", "NONET", "/NOVEL"}, 0, 0},  // misspelt: automatic
      {{"prog", "/NONETX"}, 1, 1},
      {{"/NONET"}, 1, 1},  // argument 0 is the program
  };
  for (const Case& c : cases) {
    Arguments a(c.Args);
    SCOPED_TRACE(c.Args.back());
    EXPECT_EQ(ChooseNetType(a.argc(), a.argv(), c.NetwareKind), c.Type);
  }
}

TEST(StartStore, StartsTheEngineAndStopsItAtTheEnd) {
  if (EngineRunning()) StopEngine();
  ClearExitSteps();
  // Starts as true so that the test also fails when the step never runs.
  bool engine_running_in_earlier_step = true;
  // Stands for the engine's own step, registered before the store's.
  RegisterExitStep([&] { engine_running_in_earlier_step = EngineRunning(); });
  Arguments a({"prog", "-l", "/NONET"});
  StartStore(a.argc(), a.argv());
  EXPECT_TRUE(EngineRunning());
  EXPECT_EQ(EngineNetType(), 0);
  EXPECT_EQ(LockWaitTime, kStoreLockWaitTime);
  EXPECT_EQ(StoreOsVersion().Major, QueryOsVersion().Major);
  EXPECT_GT(StoreOsVersion().Major, 0);
  RunExitSteps();
  EXPECT_FALSE(EngineRunning());
  EXPECT_FALSE(engine_running_in_earlier_step) << "the store's step runs first";
}

// EXPECT_EXIT matches only stderr, hence the dup2 of stdout onto it. Exit code 3 shows that
// StartStore returned.
TEST(StartStore, EngineFailureStopsWithIsamerror) {
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        if (EngineRunning()) StopEngine();
        Arguments a({"prog", "-l", "/msnet"});
        StartStore(a.argc(), a.argv());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "^Isamerror: 10310\r\n$");
}

TEST(StartStore, NovellSwitchAsksForNetworkMode) {
  if (EngineRunning()) StopEngine();
  ClearExitSteps();
  Arguments a({"prog", "/Novell"});
  if (NetWareKind() == 0) {
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          StartStore(a.argc(), a.argv());
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "^Isamerror: 10310\r\n$");
    return;
  }
  StartStore(a.argc(), a.argv());
  EXPECT_EQ(EngineNetType(), 1);
  RunExitSteps();
  EXPECT_FALSE(EngineRunning());
}

}  // namespace
}  // namespace wortsieb
