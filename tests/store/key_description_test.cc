#include "store/key_description.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "store/key_line_parser.h"
#include "support/box_dir.h"
#include "support/scratch_dir.h"
#include "util/cp437.h"

namespace wortsieb {
namespace {

// A scratch directory per test, removed afterwards.
class KeyFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::string name = scratch_.Path("WORTSIEB.KEY");
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }

  testing::ScratchDir scratch_{"ws_keyfile"};
};

TEST(NextNumber, ScansTokensOfSignsAndDigits) {
  struct Case {
    const char* Line;
    size_t Start;
    bool Found;
    int32_t Value;
    size_t End;
  };
  const Case cases[] = {
      {"*12,5", 1, true, 12, 3},       {"*12,5", 3, true, 5, 5},
      {"*1-2", 1, false, 0, 1},                                      // one token, no number
      {"* 1 2 3", 6, true, 3, 7},      {"* 1 2 3", 7, false, 0, 7},  // past the end
      {"*  x", 1, false, 0, 1},                                      // stops on the last character
      {"*-7", 1, true, -7, 3},         {"*+7", 1, true, 7, 3},
      {"*+", 1, false, 0, 1},          {"*2147483647", 1, true, 2147483647, 11},
      {"*2147483648", 1, false, 0, 1}, {"*-2147483648", 1, true, INT32_MIN, 12},
      {"*", 1, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Line) + " from " + std::to_string(c.Start));
    size_t position = c.Start;
    int32_t value = 99;
    EXPECT_EQ(NextNumber(c.Line, position, value), c.Found);
    EXPECT_EQ(value, c.Value);
    EXPECT_EQ(position, c.End);
  }
}

TEST(ParseKeyLine, ReasonsOfFaultyLines) {
  struct Case {
    const char* Line;
    const char* Reason;  // UTF-8; "" = accepted
  };
  const Case cases[] = {
      {"*", ", Schlüsselnummer nicht gefunden"},
      {"* x", ", Schlüsselnummer nicht gefunden"},
      {"* 7", ", Menütextnummer nicht gefunden"},
      {"* 1 0", ", Zu große oder zu kleine Fragmentzahl"},
      {"* 1 0 0", ", Zu große oder zu kleine Fragmentzahl"},
      {"* 1 0 11", ", Zu große oder zu kleine Fragmentzahl"},
      {"* 1 0 -1", ", Zu große oder zu kleine Fragmentzahl"},
      {"* 1 0 1 0 31 7 0", ", Falscher Schlüsseltyp"},
      {"* 1 0 1 0 31 7 30", ""},  // the type is not tested with a key length
      {"* 1 0 2 0 31 1 0", ", Fragmentbeschreiber nicht gefunden"},
      {"* 1 0 1 0 31 1", ", Fragmentbeschreiber nicht gefunden"},
      {"* 1 0 4 0 31 1 30 31 31 1 30 62 51 1 50 113 31 1 30", ""},
      {"* 1 0 1 0 31 1 30 trailing 9 9 9", ""},
      // Numbers outside their field widths.
      {"* 256 0 1 0 31 1 0", ", Schlüsselnummer außerhalb des Wertebereichs"},
      {"* 1 65536 1 0 31 1 0", ", Menütextnummer außerhalb des Wertebereichs"},
      {"* 1 0 1 65536 31 1 0", ", Fragmentbeschreiber außerhalb des Wertebereichs"},
      {"* 1 0 1 0 -1 1 0", ", Fragmentbeschreiber außerhalb des Wertebereichs"},
      {"* 1 0 1 0 31 256 5", ", Fragmentbeschreiber außerhalb des Wertebereichs"},
      {"* 1 0 1 0 31 1 256", ", Fragmentbeschreiber außerhalb des Wertebereichs"},
      // Fields beyond a record of 257 bytes: 4 + position + extent > 257.
      {"* 1 0 1 222 31 1 0", ""},  // ends at 257
      {"* 1 0 1 223 31 1 0", ", Fragment außerhalb des Datensatzes"},
      {"* 1 0 1 250 1 5 0", ", Fragment außerhalb des Datensatzes"},  // 4-byte number
      {"* 1 0 1 249 1 5 0", ""},
      {"* 1 0 1 250 3 0 5", ", Fragment außerhalb des Datensatzes"},  // raw, key longer
      {"* 1 0 1 60000 1 2 0", ", Fragment außerhalb des Datensatzes"},
      {"* 1 0 1 0 0 1 5", ", Fragment außerhalb des Datensatzes"},  // no length byte
      // Key lengths the engine refuses.
      {"* 1 0 1 0 1 1 0", ", Schlüssellänge nicht zwischen 1 und 145"},  // 0
      {"* 1 0 2 0 100 0 100 100 46 0 46", ", Schlüssellänge nicht zwischen 1 und 145"},
      {"* 1 0 2 0 100 0 100 100 45 0 45", ""},  // 145
      // 8-bit sum would wrap to 10; the true sum 266 is refused.
      {"* 1 0 2 0 200 0 200 0 66 0 66", ", Schlüssellänge nicht zwischen 1 und 145"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    KeyDescription key;
    EXPECT_EQ(Utf8FromCp437(ParseKeyLine(c.Line, key)), c.Reason);
  }
}

TEST(ParseKeyLine, FillsTheDescription) {
  KeyDescription key;
  ASSERT_EQ(ParseKeyLine("* 1 9 3 0 31 1 0, 40 4 5 0; 50 2 3 4", key), "");
  EXPECT_EQ(key.MenuTextNumber, 9);
  EXPECT_EQ(key.FragmentCount, 3);
  EXPECT_EQ(key.Fragments[0].KeyLength, 30);  // type 1: length - 1
  EXPECT_EQ(key.Fragments[1].KeyLength, 11);  // type 5
  EXPECT_EQ(key.Fragments[2].Position, 50);
  EXPECT_EQ(key.Fragments[2].KeyLength, 4);
  EXPECT_EQ(key.TotalLength, 45);
}

TEST_F(KeyFileTest, FailureLinesNameFileAndLine) {
  struct Case {
    const char* Content;
    const char* Suffix;  // behind the file name
  };
  const Case cases[] = {
      {"* 1 0 1 0 31 7 0\r\n", ": Zeile: 1, Falscher Schlüsseltyp"},
      {"; comment\r\n\r\n* 1 0 1 0 31 7 0\r\n", ": Zeile: 3, Falscher Schlüsseltyp"},
      {"* 1 0 1 0 31 1 0\r\n;\r\n*\r\n", ": Zeile: 3, Schlüsselnummer nicht gefunden"},
      {"* 1 0 1 0 31 1 0\r\n* 1 0 1 0 31 1 0\r\nx\r\n* 7",
       ": Zeile: 4, Menütextnummer nicht gefunden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Content);
    std::string name = Write(c.Content);
    KeyDescriptionSet set;
    EXPECT_EQ(ReadKeyFile(name, set), name + Cp437(c.Suffix));
  }
}

TEST_F(KeyFileTest, ReadsUpToThreeKeyLines) {
  // The fourth key line is broken but never read.
  std::string name = Write(
      "; key 1\r\n* 1 0 1 0 31 1 30\r\n* 2 0 1 31 31 11 5\r\n* 3 0 1 62 4 5 0\r\n* broken\r\n");
  KeyDescriptionSet set;
  ASSERT_EQ(ReadKeyFile(name, set), "");
  EXPECT_EQ(set.KeysDescribed, 3);
  KeyLayout layout = set.Layout();
  EXPECT_EQ(layout.Keys[0].KeyLength, 30);
  EXPECT_EQ(layout.Keys[0].AllowDuplicates, 0);
  EXPECT_EQ(layout.Keys[1].KeyLength, 5);
  EXPECT_EQ(layout.Keys[1].AllowDuplicates, 1);
  EXPECT_EQ(layout.Keys[2].KeyLength, 11);
  EXPECT_EQ(layout.Keys[2].AllowDuplicates, 1);
}

// The table needs key 1: a file that describes no key is refused.
TEST_F(KeyFileTest, FileWithoutKeyLinesIsRefused) {
  for (const char* content : {"", "; nothing\r\n\r\n 1 0 1 0 31 1 30\r\n", "\r\n"}) {
    SCOPED_TRACE(content);
    std::string name = Write(content);
    KeyDescriptionSet set;
    EXPECT_EQ(ReadKeyFile(name, set),
              "Fehler: Key-Datei " + name + Cp437(" enthält keine Schlüsselzeile!"));
    EXPECT_EQ(set.KeysDescribed, 0);
  }
}

TEST_F(KeyFileTest, ProgramKeyFileDescribesKeyOne) {
  KeyDescriptionSet set;
  ASSERT_EQ(ReadKeyFile(std::string(WORTSIEB_SOURCE_DIR) + "/data/wortsieb.KEY", set), "");
  EXPECT_EQ(set.KeysDescribed, 1);
  EXPECT_EQ(set.Keys[0].TotalLength, 140);
}

TEST_F(KeyFileTest, MissingFileAndReadError) {
  KeyDescriptionSet set;
  std::string missing = scratch_.Path("NONE.KEY");
  EXPECT_EQ(ReadKeyFile(missing, set), "Fehler: Key-Datei " + missing + " fehlt!");
  // A directory opens but cannot be read.
  std::string directory = scratch_.Name();
  EXPECT_EQ(ReadKeyFile(directory, set), "Lesefehler: " + directory);
}

TEST_F(KeyFileTest, LoadKeyFileStopsWithExitCodeZero) {
  std::string name = Write("\r\n\r\n* 1 0 1 0 31 7 0\r\n");
  // The console goes to standard output; the death test sees standard error.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        KeyDescriptionSet set;
        set.LoadKeyFile(name);
      },
      ::testing::ExitedWithCode(0), "WORTSIEB.KEY: Zeile: 3, Falscher Schl");
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        KeyDescriptionSet set;
        set.LoadKeyFile(name + ".none");
      },
      ::testing::ExitedWithCode(0), "Fehler: Key-Datei .*none fehlt!");
}

// Runs the program of the box with the arguments; its standard output.
std::string RunInBox(const testing::BoxDir& box, const std::vector<std::string>& args,
                     int& exit_code) {
  const std::string out_name = box.Path(".stdout");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(120);
    box.ExecInBox(::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  exit_code = testing::BoxDir::ExitCodeOf(status);
  std::string out = box.Read(".stdout");
  box.Remove(".stdout");
  return out;
}

// The built program with a key file that describes no key stops at start
// with its line, before the table is opened: no job, "-r" included, touches
// the table's files, and with the right key file back every rule is there.
TEST(KeyFileOfTheProgram, WithoutKeyLineNothingTouchesTheTable) {
  testing::BoxDir box("ws_keybox");
  box.Write("upload.txt",
            "#P0001\r\nVHans Wurst @ QX\r\nAFilter @ QX\r\nWRegeln\r\n:PA+Meier\r\n#\r\n");
  int exit_code = -1;
  ASSERT_NE(RunInBox(box, {"-s", "QX", "76", "answer.txt", "upload.txt"}, exit_code)
                .find("Speichere: HANS WURST"),
            std::string::npos);
  const std::string right_key = box.Read("wortsieb.KEY");
  const std::string data = box.Read("wortsieb.DAT");
  const std::string index = box.Read("wortsieb.IX");

  // Random bytes with a fixed seed; without "*" they hold no key line for
  // sure.
  std::mt19937 random(20210105);
  std::string noise(5000, '\0');
  for (char& c : noise) {
    c = static_cast<char>(random() % 256);
    if (c == '*') c = '+';
  }
  struct Case {
    const char* Name;
    std::string Key;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"random", noise},
      {"comments only", "; key 1 of the rules\r\n\r\n 1 0 4 0 31 1 30 31 31 1 30\r\n"},
  };
  const std::string refused =
      "Fehler: Key-Datei " + box.Path("wortsieb.KEY") + Cp437(" enthält keine Schlüsselzeile!");
  for (const Case& c : cases) {
    box.Write("wortsieb.KEY", c.Key);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-r"}, {"-l"}, {"-q", "Hans", "Wurst"}, {"-f", "QX", "upload.txt"}}) {
      SCOPED_TRACE(std::string(c.Name) + " " + args[0]);
      const std::string out = RunInBox(box, args, exit_code);
      EXPECT_EQ(exit_code, 0);
      // The banner, the dashes, the date and the arguments, then the line.
      const size_t end = out.size() >= 2 ? out.size() - 2 : 0;
      EXPECT_EQ(out.substr(out.rfind("\r\n", end - 1) + 2), refused + "\r\n") << out;
      EXPECT_EQ(out.find("Reorganisiere"), std::string::npos);
      EXPECT_TRUE(box.Read("wortsieb.DAT") == data);
      EXPECT_TRUE(box.Read("wortsieb.IX") == index);
      EXPECT_FALSE(box.Exists("wortsieb.SAV"));
    }
  }
  box.Write("wortsieb.KEY", right_key);
  EXPECT_NE(RunInBox(box, {"-q", "Hans", "Wurst"}, exit_code).find("HANS WURST|TRUE||MEIER||0\r\n"),
            std::string::npos);
}

// A set of one key with the given fragments, built as the reader builds it.
KeyDescriptionSet SetOf(const std::string& key_line) {
  KeyDescriptionSet set;
  EXPECT_EQ(ParseKeyLine(key_line, set.Keys[0]), "") << key_line;
  set.KeysDescribed = 1;
  return set;
}

TEST(FragmentText, EveryTypeBothWays) {
  struct Case {
    const char* KeyLine;  // one fragment at position 0
    std::vector<uint8_t> Field;
    std::string Text;             // key text of the field
    std::vector<uint8_t> Stored;  // field after StoreFragment(text) on zeros
  };
  const Case cases[] = {
      {"* 1 0 1 0 4 0 0", {'a', 'b', 0, 'd'}, std::string("ab\0d", 4), {'a', 'b', 0, 'd'}},
      {"* 1 0 1 0 4 0 2", {'a', 'b', 'c', 'd'}, "ab", {'a', 'b', 0, 0}},
      {"* 1 0 1 0 6 1 5", {3, 'A', 'B', 'C', 0, 0}, "ABC  ", {5, 'A', 'B', 'C', ' ', ' '}},
      {"* 1 0 1 0 6 11 5", {3, 'A', 'B', 'C', 0, 0}, "  ABC", {5, ' ', ' ', 'A', 'B', 'C'}},
      {"* 1 0 1 0 6 1 2", {3, 'A', 'B', 'C', 0, 0}, "AB", {2, 'A', 'B', 0, 0, 0}},
      {"* 1 0 1 0 6 11 2", {3, 'A', 'B', 'C', 0, 0}, "AB", {2, 'A', 'B', 0, 0, 0}},
      {"* 1 0 1 0 1 2 0", {7}, "007", {7}},
      {"* 1 0 1 0 1 2 0", {255}, "255", {255}},
      {"* 1 0 1 0 2 3 0", {0x39, 0x30}, "012345", {0x39, 0x30}},
      // Zeros before the minus sign: the text is no number when read back.
      {"* 1 0 1 0 2 4 0", {0xFB, 0xFF}, "0000-5", {0, 0}},
      {"* 1 0 1 0 4 5 0", {0x2E, 0xFB, 0xFF, 0xFF}, "000000-1234", {0, 0, 0, 0}},
      {"* 1 0 1 0 4 5 0", {0x2E, 0xFB, 0xFF, 0x7F}, "02147482414", {0x2E, 0xFB, 0xFF, 0x7F}},
      {"* 1 0 1 0 4 5 0", {0, 0, 0, 0x80}, "-2147483648", {0, 0, 0, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.KeyLine);
    KeyDescriptionSet set = SetOf(c.KeyLine);
    uint8_t record[kKeyRecordLimit] = {};
    std::memcpy(record + 4, c.Field.data(), c.Field.size());
    EXPECT_EQ(set.FragmentText(record + 4, 1, 1), c.Text);
    EXPECT_EQ(set.KeyText(record, 1), c.Text);

    uint8_t back[kKeyRecordLimit] = {};
    set.StoreFragment(back, c.Text, 1, 1);
    EXPECT_EQ(std::vector<uint8_t>(back + 4, back + 4 + c.Stored.size()), c.Stored);
  }
}

TEST(FragmentText, CountedFieldNeverTrustsItsLengthByte) {
  // A damaged record claims 200 characters in a field of 10.
  KeyDescriptionSet set = SetOf("* 1 0 1 0 11 1 0");
  uint8_t record[kKeyRecordLimit] = {};
  record[4] = 200;
  std::memset(record + 5, 'X', 10);
  EXPECT_EQ(set.KeyText(record, 1), std::string(10, 'X'));
}

TEST(FragmentText, StoringNeverLeavesTheField) {
  // Raw field of 3 bytes with a key length of 5; counted field of 4
  // characters: longer texts keep their first characters.
  KeyDescriptionSet set = SetOf("* 1 0 2 0 3 0 5 3 5 1 0");
  uint8_t record[kKeyRecordLimit] = {};
  std::memset(record, 0xEE, sizeof record);
  set.StoreFragment(record, "ABCDEFG", 1, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 4), 3), "ABC");
  EXPECT_EQ(record[7], 0xEE);
  set.StoreFragment(record, "WXYZ123", 1, 2);
  EXPECT_EQ(record[7], 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 8), 4), "WXYZ");
  EXPECT_EQ(record[12], 0xEE);
}

TEST(KeyText, JoinsFragmentsAndSplitsBack) {
  // User name (counted 31), group (counted 31), a byte number.
  KeyDescriptionSet set = SetOf("* 1 0 3 0 31 1 0 31 31 1 0 62 1 2 0");
  uint8_t record[kKeyRecordLimit] = {};
  set.StoreFragment(record, "HANS", 1, 1);
  set.StoreFragment(record, "GRUPPE", 1, 2);
  record[4 + 62] = 42;
  std::string key = set.KeyText(record, 1);
  EXPECT_EQ(key, "HANS" + std::string(26, ' ') + "GRUPPE" + std::string(24, ' ') + "042");

  uint8_t copy[kKeyRecordLimit] = {};
  set.SplitKey(copy, key, 1);
  EXPECT_EQ(set.KeyText(copy, 1), key);
  EXPECT_EQ(copy[4 + 62], 42);
  // A short key text leaves the later fragments empty.
  uint8_t partial[kKeyRecordLimit] = {};
  set.SplitKey(partial, "EVA", 1);
  EXPECT_EQ(set.KeyText(partial, 1), "EVA" + std::string(57, ' ') + "000");
  // A right-aligned fragment between the others: its leading blanks, too,
  // are the text's own, whatever stood in the room before.
  KeyDescriptionSet right = SetOf("* 1 0 3 0 31 1 0 31 31 11 0 62 1 2 0");
  std::string appended = "old text";
  right.AppendKeyText(record, 1, appended);
  EXPECT_EQ(appended, "old text" + ("HANS" + std::string(26, ' ')) +
                          (std::string(24, ' ') + "GRUPPE") + "042");
}

TEST(KeyText, CutTo145AndEmptyForUndescribedKeys) {
  // Two raw fragments of 100 characters each would make 200: the reader
  // refuses that, but a set built by hand is still cut.
  KeyDescriptionSet set;
  set.KeysDescribed = 1;
  set.Keys[0].FragmentCount = 2;
  set.Keys[0].Fragments[0] = {0, 100, 0, 100};
  set.Keys[0].Fragments[1] = {100, 100, 0, 100};
  uint8_t record[kKeyRecordLimit] = {};
  std::memset(record, 'k', sizeof record);
  EXPECT_EQ(set.KeyText(record, 1).size(), 145u);
  EXPECT_EQ(set.KeyText(record, 2), "");
  EXPECT_EQ(set.KeyText(record, 0), "");
  EXPECT_EQ(set.KeyText(record, 4), "");
  EXPECT_EQ(set.FragmentText(record, 1, 3), "");
}

}  // namespace
}  // namespace wortsieb
