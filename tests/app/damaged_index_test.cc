// "-l", "-q" and "-f" through the built program on a table whose index
// file is damaged: bytes flipped at random places, or the index of another
// table. A damaged index never gives a short answer as if it were whole:
// each run either answers in full or names the table's error, and "-r"
// then rebuilds the index from the data file so that "-l" lists every rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "isam/error_numbers.h"
#include "scan_box.h"

namespace wortsieb {
namespace {

using testing::ActionOutput;
using testing::RuleSpec;
using testing::ScanBox;
using Lines = std::vector<std::string>;

// Enough rules for an index of three levels.
constexpr int kUsers = 120;
constexpr int kRulesPerUser = 40;

std::string UserName(int u) { return "USER " + std::to_string(1000 + u); }

std::vector<RuleSpec> ManyRules(int salt, int users = kUsers, int rules_per_user = kRulesPerUser) {
  std::vector<RuleSpec> rules;
  for (int u = 0; u < users; ++u) {
    for (int r = 0; r < rules_per_user; ++r) {
      rules.push_back({UserName(u), "", "S" + std::to_string(salt) + "X" + std::to_string(r * 7919),
                       "", "PA", 1});
    }
  }
  return rules;
}

// The table's files, written once per salt into a directory of their own
// and copied into each case's box.
class DamagedIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ours_ = new ScanBox;
    testing::StoreRules(*ours_, ManyRules(1));
    other_ = new ScanBox;
    testing::StoreRules(*other_, ManyRules(2, kUsers * 2, kRulesPerUser / 2 + 7));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete other_;
    ours_ = other_ = nullptr;
  }

  static void CopyTable(const ScanBox& from, const ScanBox& to) {
    for (const char* name : {"wortsieb.DAT", "wortsieb.IX"}) to.Write(name, from.Read(name));
  }

  // The listing lines of "-l" (without the final empty line), and whether
  // it ended with the whole table's failure line.
  struct Listing {
    Lines Rules;
    std::string Failure;
  };
  static Listing List(const ScanBox& box) { return ListingOf(box, {"-l"}); }

  // "-q" of one user: its listing lines and its failure line, as List.
  static Listing Query(const ScanBox& box) { return ListingOf(box, {"-q", "User", "1060"}); }

  static Listing ListingOf(const ScanBox& box, const std::vector<std::string>& args) {
    const testing::ProgramRun run = box.Run(args);
    EXPECT_EQ(run.ExitCode, 0);
    Listing listing;
    for (const std::string& line : ActionOutput(run.Out)) {
      if (line.empty()) continue;
      if (line.find("konnten nicht gelesen werden") != std::string::npos) {
        listing.Failure = line;
      } else {
        listing.Rules.push_back(line);
      }
    }
    return listing;
  }

  // A listing of a damaged table is either the whole one or ends with the
  // table's failure line.
  static void ExpectWholeOrFailed(const std::string& action, const Listing& got,
                                  const Listing& whole, const std::regex& failure) {
    SCOPED_TRACE(action);
    if (got.Failure.empty()) {
      EXPECT_TRUE(got.Rules == whole.Rules)
          << action << " listed " << got.Rules.size() << " rules without a word";
    } else {
      EXPECT_TRUE(std::regex_match(got.Failure, failure)) << got.Failure;
    }
  }

  // "-f" of an exchange file for that user: the file afterwards and the
  // console lines.
  struct Filtered {
    std::string File;
    Lines Console;
  };
  static Filtered Filter(const ScanBox& box) {
    box.Write("ex.txt", ExchangeFile());
    const testing::ProgramRun run = box.Run({"-f", "QX", "ex.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    return {box.Read("ex.txt"), ActionOutput(run.Out)};
  }
  static std::string ExchangeFile() {
    Lines lines = {"#CMD", ":UUser 1060"};
    for (int m = 0; m < 12; ++m) {
      lines.push_back("#P" + std::to_string(1000 + m));
      lines.push_back("VS1X" + std::to_string(m * 3 * 7919) + " @ XY");
      lines.push_back("AUser 1060 @ QX");
      lines.push_back("WBetreff " + std::to_string(m));
      lines.push_back(":Zeile");
    }
    lines.push_back("#");
    return testing::Cp437Lines(lines);
  }

  static ScanBox* ours_;
  static ScanBox* other_;
};

ScanBox* DamagedIndexTest::ours_ = nullptr;
ScanBox* DamagedIndexTest::other_ = nullptr;

// Flips `count` bytes of the index file behind its headers, by seed.
void FlipIndexBytes(const ScanBox& box, uint32_t seed, int count) {
  std::string ix = box.Read("wortsieb.IX");
  std::mt19937 random(seed);
  // The first row holds the headers, whose damage the open already finds.
  const size_t first = 1024;
  std::uniform_int_distribution<size_t> at(first, ix.size() - 1);
  std::uniform_int_distribution<int> bits(1, 255);
  for (int i = 0; i < count; ++i) {
    const int flip = bits(random);  // drawn before the place, as the seed expects
    char& byte = ix.at(at(random));
    byte = static_cast<char>(byte ^ flip);
  }
  box.Write("wortsieb.IX", ix);
}

TEST_F(DamagedIndexTest, ListingIsWholeOrNamesTheFailureAndRepairHelps) {
  ScanBox whole;
  CopyTable(*ours_, whole);
  const Listing all = List(whole);
  ASSERT_TRUE(all.Failure.empty()) << all.Failure;
  ASSERT_EQ(all.Rules.size(), static_cast<size_t>(kUsers * kRulesPerUser));
  const Listing user = Query(whole);
  ASSERT_TRUE(user.Failure.empty()) << user.Failure;
  ASSERT_EQ(user.Rules.size(), static_cast<size_t>(kRulesPerUser));
  const Filtered filtered = Filter(whole);
  ASSERT_NE(filtered.File, ExchangeFile());

  struct Case {
    std::string Name;
    std::function<void(const ScanBox&)> Damage;
  };
  std::vector<Case> cases;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u}) {
    cases.push_back({"10 bytes, seed " + std::to_string(seed),
                     [seed](const ScanBox& box) { FlipIndexBytes(box, seed, 10); }});
  }
  for (uint32_t seed : {21u, 22u, 23u, 24u}) {
    cases.push_back({"500 bytes, seed " + std::to_string(seed),
                     [seed](const ScanBox& box) { FlipIndexBytes(box, seed, 500); }});
  }
  for (uint32_t seed : {31u, 32u}) {
    cases.push_back({"5000 bytes, seed " + std::to_string(seed),
                     [seed](const ScanBox& box) { FlipIndexBytes(box, seed, 5000); }});
  }
  cases.push_back({"the index of another table", [](const ScanBox& box) {
                     box.Write("wortsieb.IX", other_->Read("wortsieb.IX"));
                   }});

  const std::regex failure(testing::UnreadableLine("", "[1-9][0-9]*"));
  const std::regex user_failure(testing::UnreadableLine("User 1060", "[1-9][0-9]*"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScanBox box;
    CopyTable(*ours_, box);
    c.Damage(box);
    ExpectWholeOrFailed("-l", List(box), all, failure);
    ExpectWholeOrFailed("-q", Query(box), user, user_failure);
    const Filtered result = Filter(box);
    const bool told =
        std::any_of(result.Console.begin(), result.Console.end(),
                    [&](const std::string& line) { return std::regex_match(line, user_failure); });
    if (told) {
      EXPECT_EQ(result.File, ExchangeFile()) << "-f changed the file of a damaged table";
    } else {
      EXPECT_EQ(result.File, filtered.File) << "-f filtered otherwise without a word";
      EXPECT_EQ(result.Console, filtered.Console);
    }
    const testing::ProgramRun repair = box.Run({"-r"});
    EXPECT_EQ(repair.ExitCode, 0);
    const Listing repaired = List(box);
    EXPECT_TRUE(repaired.Failure.empty()) << repaired.Failure;
    EXPECT_TRUE(repaired.Rules == all.Rules) << repaired.Rules.size() << " rules after -r";
  }
}

}  // namespace
}  // namespace wortsieb
