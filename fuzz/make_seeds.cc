// Makes the seed corpora of the fuzz targets from the project's own
// samples, fixtures and engine: make_seeds OUT writes OUT/<target>/<name>
// for every target (the files under fuzz/corpus/ came from here; run
// scripts/fuzz.sh --seeds to make them again).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine_input.h"
#include "fuzz_box.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "util/exit_steps.h"

namespace wortsieb::fuzzing {
namespace {

// main sets this before it calls the first seed function, and Seed puts it in front of every path
// it writes.
std::string out_dir;

// Creates the target's directory when needed and replaces a seed of the same name. Seeds under
// other names stay, so renaming a seed leaves its old file in the corpus.
void Seed(const std::string& target, const std::string& name, std::string_view bytes) {
  std::filesystem::create_directories(out_dir + "/" + target);
  WriteBytes(out_dir + "/" + target + "/" + name, bytes);
}

// Takes a path relative to the project's source directory. A file that cannot be opened reads as
// empty bytes, not as an error.
std::string Source(const std::string& relative) {
  return ReadBytes(std::string(WORTSIEB_SOURCE_DIR) + "/" + relative);
}

// Builds one mail block without the closing "#" line, so that several can be joined into one
// upload; the caller adds "#\r\n" after the last. The sender is written out whole, box included.
std::string Mail(std::string_view sender, const std::vector<std::string_view>& commands) {
  std::string mail = CrLf({"#P0001"});
  mail += "V" + std::string(sender) + "\r\n";
  mail += CrLf({"AWortsieb @ QX", "WFilter", "E199703281504"});
  for (std::string_view command : commands) mail += std::string(command) + "\r\n";
  return mail;
}

void ScanSeeds() {
  Seed("scan", "sample-upload", Source("samples/upload.txt"));
  Seed("scan", "rules", RuleUpload());
  Seed("scan", "every-command",
       Mail("Hans Wurst @ QX",
            {":PA+Meier", ":pa+Otto", ":pa-Otto", ":PW+Angebot\\d", ":pw-Angebot\\d",
             ":GA+Test.Gruppe, Gast", ":ga-Test.Gruppe, Gast", ":GW+Test, Werbung",
             ":gw+Test, Werbung", ":gw-Test, Werbung", ":zl=70", ":f?", ":i"}) +
           "#\r\n");
  // The sender has to be a name from kFuzzConfig, which lists the sysops of the fuzzed box.
  Seed("scan", "sysop",
       Mail("Hans Wurst @ QX", {":qKarl Meier", ":l", ":dKarl Meier", ":r"}) + "#\r\n");
  // Two senders in one upload: the first belongs to XY, while FuzzBox::Scan runs the program for
  // QX; the second is at QX but is no sysop.
  Seed("scan", "foreign-box",
       Mail("Hans Wurst @ XY", {":PA+Meier"}) + Mail("Otto @ QX", {":f?"}) + "#\r\n");
  // The first finding: a user name of 30 characters 255 hung the scan.
  Seed("scan", "high-characters-user",
       Mail(std::string(30, '\xFF') + " @ QX", {":PA+Meier"}) +
           Mail("Hans Wurst @ QX", {":PA+Otto"}) + "#\r\n");
  // Mixes a lone CR, a lone LF and CR LF as line ends, has a rule with 300 letters, and stops
  // without a line end or a closing "#".
  Seed("scan", "lone-cr-lf-no-end",
       std::string("#P0001\rVHans Wurst @ QX\nAWortsieb @ QX\r\nWFilter\r:PA+") +
           std::string(300, 'M') + "\n:zl=999");
}

void FilterSeeds() {
  const std::string sample = Source("samples/exchange.txt");
  Seed("filter", "sample-exchange", sample);
  Seed("filter", "example-in", Source("tests/data/filter/example-in.txt"));
  // The three zero bytes are the separator filter_fuzzer looks for; their length is given because
  // a plain literal would end at the first zero. The last rule needs no line end, since the target
  // appends "\r\n#\r\n" to the part before the separator.
  Seed("filter", "rules-then-exchange",
       std::string(":PA+Schulz\r\n:GW+Test.Gruppe, ^WERBUNG\r\n:pw+[0-9]{4}") +
           std::string("\0\0\0", 3) + sample);
  // Without the separator the target filters this with the rules of RuleUpload, so the blocks use
  // names from there: Gast1 in Test.Gruppe for the class Gast[0-9], and Karl Meier @ XY for a
  // plain pattern.
  Seed(
      "filter", "group-and-headers",
      CrLf({"#CMD", ":UHans Wurst", "#A0001", "VGast1 @ XY", "WRe: Re: Frage", "GTest.Gruppe",
            "E199703281801", ":text", "#P0002", "VKarl Meier @ XY", "AHans Wurst @ QX", "W", "#"}));
}

void KeyFileSeeds() {
  Seed("key_file", "installed", Source("data/wortsieb.KEY"));
  // The line of key 2 runs over two literals; the blank that ends the first keeps 0 and 149 apart.
  Seed("key_file", "three-keys-numbers",
       "; three keys\r\n* 1 0 2   0 31 1 30   31 31 1 30\r\n* 2 7 3 62 51 11 20 148 1 2 0 "
       "149 2 3 0\r\n*3 0 2 153 4 5 0 113 31 0 31\r\n");
  Seed("key_file", "damaged", "* 1 0 4 0 31 1 30 31 31\r\n*x\r\n* -1 0 99\n");
}

void ConfigSeeds() {
  Seed("config", "sample", Source("data/wortsieb.CFG"));
  Seed("config", "separators",
       "OPA Hans Wurst @ QX\r\nopa=Eva Huber, Karl Meier\r\nOpA\tA;B:C=D@E\r\nx\r\n");
  // The length 6 counts the zero byte and the five characters "OPA Z". Without it the literal
  // would be taken as empty and the zero lost.
  Seed("config", "no-line-end",
       std::string("OPA ") + std::string(400, 'N') + std::string("\0OPA Z", 6));
}

void PatternSeeds() {
  const std::vector<std::pair<std::string, std::string>> cases = {{"MEIER", "KARLMEIER@XY"},
                                                                  {"^GAST[0-9]", "GAST1@XY"},
                                                                  {"^RE:RE:", "RE:RE:FRAGE"},
                                                                  {"X*", "OTTO"},
                                                                  {"M\x9aLLER@HH", "M\x9aLLER@HH"},
                                                                  {"ANGEBOT\\d+", "ANGEBOT2"},
                                                                  {"(A|B)*C{2,5}[^X]", "ABABCCCD"},
                                                                  {R"(\bWORT\b\s\w)", "DASWORT A"},
                                                                  {"[", "["},
                                                                  {"A{1000}{1000}", "AAAA"}};
  // Seeds are named by their place in the table, case-0 to case-9, so a new case belongs at the
  // end if the other files are to keep their names.
  int i = 0;
  for (const auto& [pattern, text] : cases) {
    std::string input = pattern;
    // pattern_fuzzer splits at the first zero byte, so a pattern here must not hold one itself.
    input += '\0';
    input += text;
    Seed("pattern", "case-" + std::to_string(i++), input);
  }
}

// Engine seeds: tables made by the engine itself, in several shapes, each
// with a script that touches every call.
std::string Script(const std::vector<std::pair<EngineCall, std::string>>& calls) {
  std::string script;
  for (const auto& [call, args] : calls) {
    // Call numbers are below kCount, so the reader's modulo leaves them as they are. The arguments
    // follow without a length of their own: a byte too many or too few would make the rest of the
    // script read as other calls.
    script += static_cast<char>(call);
    script += args;
  }
  return script;
}

// The counterpart of ScriptReader::Key: "K0005" becomes a byte 5 and the five characters. The
// length has one byte, so a key may have at most 255 characters.
std::string KeyArg(std::string_view key) {
  return std::string(1, static_cast<char>(key.size())) + std::string(key);
}

std::string SampleScript() {
  using C = EngineCall;
  // Covers every call but kLock and kUnlock, which SharedScript adds. The same script serves every
  // table, so on "empty", which has one key, the key numbers 2 and 3 name keys that are not there.
  return Script({{C::kQueries, ""},
                 {C::kFindKey, "\x01" + KeyArg("K0005")},
                 {C::kSearchKey, "\x01" + KeyArg("K")},
                 {C::kSearchKeyGreater, "\x01\x05" + KeyArg("K0005")},
                 {C::kKeyExists, "\x02\x03" + KeyArg("B")},
                 {C::kAddRecordAndKeys, KeyArg("NEU")},
                 {C::kDeleteKey, "\x01\x04" + KeyArg("K0002")},
                 {C::kDeleteRecord, "\x04"},
                 {C::kGetRecord, "\x03\x00"},
                 {C::kPutRecord, "\x03\x00"},
                 {C::kAddKey, "\x03\x07" + KeyArg("Z")},
                 {C::kFlush, ""},
                 {C::kReopen, ""},
                 {C::kSearchKey, "\x02" + KeyArg("")},
                 {C::kAddRecord, KeyArg("R")}});
}

// A shared table's seed opens it in network mode and runs the script
// under the table's lock.
std::string SharedScript() {
  return std::string(1, static_cast<char>(EngineCall::kLock)) + SampleScript() +
         static_cast<char>(EngineCall::kUnlock);
}

// Builds a table through the engine in a box of its own and packs its files and a script into one
// seed. It takes at most three keys, the size of key_specs, and a record length of at least 5,
// because byte 4 is written. Since every second record is deleted, deleted may be at most half of
// records, rounded up.
void EngineTable(const std::string& seed, int32_t record_length, const std::vector<KeySpec>& keys,
                 int records, int deleted, bool shared = false) {
  // Its directory goes when the function returns. Making a box also points standard output at
  // /dev/null unless WORTSIEB_FUZZ_CONSOLE is set, which is why the messages here use standard
  // error.
  FuzzBox box;
  const std::string name = box.Path("t");
  StartEngine(shared ? 1 : 0, 0);
  KeySpec key_specs[3] = {};
  for (size_t k = 0; k < keys.size(); ++k) key_specs[k] = keys[k];
  CreateIndexedFile(name, record_length, static_cast<uint16_t>(keys.size()), key_specs);
  IndexedFile* file = nullptr;
  OpenIndexedFile(file, name, {.Journal = shared, .Network = shared});
  if (!IsamSucceeded) {
    std::fprintf(stderr, "engine seed %s: %u\n", seed.c_str(), IsamError);
    // exit skips the destructor of box, but the handler set by RemoveBoxAtExit still removes its
    // directory.
    std::exit(1);
  }
  std::vector<uint8_t> record(static_cast<size_t>(record_length), 0);
  std::vector<int32_t> refs;
  if (shared) LockIndexedFile(file);
  for (int i = 0; i < records; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i);
    record[4] = static_cast<uint8_t>(i);
    int32_t ref = 0;
    AddRecord(file, ref, record.data());
    refs.push_back(ref);
    for (size_t k = 0; k < keys.size(); ++k) {
      // Key 1 is different for each record, while the other keys go round A, B, C and so repeat:
      // record 4 gets "K0004" and "B". The text is cut to the key's length before it is added.
      const std::string text =
          k == 0 ? std::string(key) : std::string(1, static_cast<char>('A' + i % 3));
      AddKey(file, static_cast<int>(k) + 1, ref, text.substr(0, keys[k].KeyLength));
    }
  }
  // Takes out every second record from the start: with deleted at 40 these are the records 0, 2,
  // up to 78, which leaves gaps between live records.
  for (int i = 0; i < deleted && i < records; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "K%04d", i * 2);
    DeleteKey(file, 1, refs[static_cast<size_t>(i) * 2], key);
    DeleteRecord(file, refs[static_cast<size_t>(i) * 2]);
  }
  if (shared) UnlockIndexedFile(file);
  CloseIndexedFile(file);
  // The next table is made in the same process and starts the engine again, so it is stopped and
  // its exit step dropped here. The files are read only after the table is closed.
  StopEngine();
  ClearExitSteps();
  ForgetEngineExitStep();
  const std::string dia = ReadBytes(name + ".DIA");
  // A missing .DIA file reads as empty. Then the shared seed is left out with a message, and the
  // run goes on without counting it as a failure.
  if (shared && dia.empty()) {
    std::fprintf(stderr, "engine seed %s: this build shares no table, no seed\n", seed.c_str());
    return;
  }
  Seed("engine", seed,
       JoinEngineInput(shared ? kNetwork | kJournal : 0, ReadBytes(name + ".DAT"),
                       ReadBytes(name + ".IX"), dia, shared ? SharedScript() : SampleScript()));
}

void EngineSeeds() {
  EngineTable("empty", 24, {{8, 0}}, 0, 0);
  EngineTable("one-page-three-keys", 32, {{8, 0}, {2, 1}, {1, 1}}, 10, 0);
  EngineTable("two-levels-free-chains", 24, {{6, 0}, {1, 1}}, 150, 40);
  EngineTable("two-levels-shared", 24, {{6, 0}, {1, 1}}, 150, 40, true);
  // The rule table of a box after the rule upload.
  FuzzBox box;
  // Runs the whole program on the upload, and aborts if that leaves no .DAT or .IX content.
  box.FillTable(RuleUpload());
  // The program shares its table wherever network mode works: then the
  // seed holds the dialog file too.
  const std::string dia = ReadBytes(box.Path("wortsieb.DIA"));
  Seed("engine", "rule-table",
       JoinEngineInput(dia.empty() ? 0 : kNetwork | kJournal, ReadBytes(box.Path("wortsieb.DAT")),
                       ReadBytes(box.Path("wortsieb.IX")), dia,
                       dia.empty() ? SampleScript() : SharedScript()));
}

}  // namespace
}  // namespace wortsieb::fuzzing

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUT\n");
    return 2;
  }
  wortsieb::fuzzing::out_dir = argv[1];
  wortsieb::fuzzing::ScanSeeds();
  wortsieb::fuzzing::FilterSeeds();
  wortsieb::fuzzing::KeyFileSeeds();
  wortsieb::fuzzing::ConfigSeeds();
  wortsieb::fuzzing::PatternSeeds();
  wortsieb::fuzzing::EngineSeeds();
  return 0;
}
