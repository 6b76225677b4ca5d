/*
 * Pins how a LineList grows, edits and refuses, and how the program ends when a list or the memory
 * can give no more. The plain tests build a list of their own and share no state. The two death
 * tests run in a child process and are judged by exit code 214 and by stderr, which must hold the
 * exit step's line and nothing else.
 */
#include "util/line_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util/exit_steps.h"

namespace wortsieb {
namespace {

TEST(LineListTest, GrowsByItsStepAndKeepsOrder) {
  LineList list;
  EXPECT_EQ(list.Capacity(), 100u);
  // These hundred entries fill the starting capacity exactly, so growth must come with the next
  // Add and not with the one that reaches 100.
  for (int i = 0; i < 100; ++i) list.Add(std::to_string(i));
  EXPECT_EQ(list.Capacity(), 100u);
  list.Add("100");  // the 101st entry
  EXPECT_EQ(list.Capacity(), 200u);
  ASSERT_EQ(list.Count(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(list.At(i), std::to_string(i));
}

TEST(LineListTest, EditingOperations) {
  LineList list;
  list.Add("a");
  list.Add("");  // an empty line is an entry like any other
  list.Add("c");
  list.Insert(1, "b");
  // Insert moved "" to 2 and "c" to 3, so this replaces "c" and the count stays four.
  list.Write(3, "d");
  ASSERT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.At(0), "a");
  EXPECT_EQ(list.At(1), "b");
  EXPECT_EQ(list.At(2), "");
  EXPECT_EQ(list.At(3), "d");
  list.Release(0);
  EXPECT_EQ(list.At(0), "b");
  EXPECT_EQ(list.Count(), 3u);
  list.Clear();
  EXPECT_TRUE(list.Empty());
}

TEST(LineListTest, SetCapacityRefusesBeyondTheLimitAndBelowTheCount) {
  LineList list;
  EXPECT_FALSE(list.SetCapacity(kMaxLineListEntries + 1));
  EXPECT_EQ(list.Capacity(), 100u);
  list.Add("x");
  list.Add("y");
  // With two entries held, a capacity of 1 could not keep both.
  EXPECT_FALSE(list.SetCapacity(1));
  EXPECT_TRUE(list.SetCapacity(kMaxLineListEntries));
  EXPECT_EQ(list.Capacity(), kMaxLineListEntries);
}

TEST(LineListTest, HoldsExactlyTheLimit) {
  LineList list;
  for (size_t i = 0; i < kMaxLineListEntries; ++i) list.Add("line");
  EXPECT_EQ(list.Count(), kMaxLineListEntries);
  EXPECT_EQ(list.Capacity(), kMaxLineListEntries);
}

TEST(LineListDeathTest, EntryBeyondTheLimitStopsWith214AfterTheExitSteps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ClearExitSteps();
        RegisterExitStep([] { std::fprintf(stderr, "exit step ran\n"); });
        LineList list;
        for (size_t i = 0; i < kMaxLineListEntries; ++i) list.Add("line");
        list.Add("one too many");
        std::fprintf(stderr, "still running\n");
      },
      testing::ExitedWithCode(214), "^exit step ran\n$");
}

TEST(LineListDeathTest, MemoryThatCannotBeHadStopsWith214AfterTheExitSteps) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer ends a failed allocation itself";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Half of max_size stays under the bound where reserve throws length_error, so the request does
  // reach the allocator.
  EXPECT_EXIT(
      {
        ClearExitSteps();
        RegisterExitStep([] { std::fprintf(stderr, "exit step ran\n"); });
        StopOnMemoryExhaustion();
        // More than any machine can give: the allocation fails at once.
        std::vector<char> huge;
        huge.reserve(huge.max_size() / 2);
        std::fprintf(stderr, "still running\n");
      },
      testing::ExitedWithCode(214), "^exit step ran\n$");
}

}  // namespace
}  // namespace wortsieb
