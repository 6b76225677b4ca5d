// Fuzz target: the engine opening, searching, changing and closing any
// .DAT/.IX pair, in single-user mode or shared in network mode with any
// .DIA file beside it (engine_input.h gives the input's layout). Whatever the
// files hold, every call ends with a success or an engine error, never a
// crash or a step outside a buffer. A pair whose indexes are sound when
// opened must still be sound after the script: no call may damage a
// sound tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_input.h"
#include "fuzz_box.h"
#include "isam/engine_state.h"
#include "isam/isam.h"
#include "isam/tree_check.h"
#include "util/exit_steps.h"

namespace wortsieb::fuzzing {
namespace {

// Record buffers beyond this size are not worth the memory: the calls
// that need one are left out for such a file.
constexpr int32_t kLargestRecordBuffer = 1 << 16;

// Turns a failed open into a null pointer, so the script loop and the fuzz entry test the pointer
// alone instead of the engine's global result flag, which later calls may change.
void Open(IndexedFile*& file, const std::string& name, const OpenOptions& options) {
  OpenIndexedFile(file, name, options);
  if (!IsamSucceeded) file = nullptr;
}

// Decodes one engine call per pass, its arguments taken from the same script bytes. The file is
// passed by reference because a reopen replaces it; if that reopen fails, the null pointer ends
// the loop and tells the caller that nothing is left to check or close. The cap of 200 calls
// bounds the time one input can take.
void RunScript(IndexedFile*& file, const std::string& name, const OpenOptions& options,
               ScriptReader& script) {
  std::vector<uint8_t> record;
  for (int calls = 0; !script.Done() && calls < 200 && file != nullptr; ++calls) {
    // Asked again on every pass, so the buffer fits the file that is open now, even after a
    // reopen.
    const int32_t length = RecordLength(file);
    const bool buffer_ok = length > 0 && length <= kLargestRecordBuffer;
    if (buffer_ok) record.assign(static_cast<size_t>(length), 0);
    // The remainder is less than kCount, so every byte value selects a real call and no input is
    // wasted on an invalid one.
    const auto call =
        static_cast<EngineCall>(script.Byte() % static_cast<uint8_t>(EngineCall::kCount));
    switch (call) {
      case EngineCall::kFindKey: {
        const int k = script.KeyNumber();
        int32_t ref = 0;
        FindKey(file, k, ref, script.Key());
        break;
      }
      case EngineCall::kSearchKey: {
        const int k = script.KeyNumber();
        int32_t ref = 0;
        std::string key = script.Key();
        SearchKey(file, k, ref, key);
        break;
      }
      case EngineCall::kSearchKeyGreater: {
        const int k = script.KeyNumber();
        int32_t ref = script.Ref();
        std::string key = script.Key();
        SearchKeyGreater(file, k, ref, key);
        break;
      }
      case EngineCall::kKeyExists: {
        const int k = script.KeyNumber();
        const int32_t ref = script.Ref();
        (void)KeyExists(file, k, ref, script.Key());
        break;
      }
      case EngineCall::kAddKey: {
        const int k = script.KeyNumber();
        const int32_t ref = script.Ref();
        AddKey(file, k, ref, script.Key());
        break;
      }
      case EngineCall::kDeleteKey: {
        const int k = script.KeyNumber();
        const int32_t ref = script.Ref();
        DeleteKey(file, k, ref, script.Key());
        break;
      }
      case EngineCall::kAddRecord:
      case EngineCall::kAddRecordAndKeys: {
        // Leaves before the fill is read, so those script bytes are decoded as the next call
        // instead.
        if (!buffer_ok) break;
        const std::string fill = script.Key();
        // The first four bytes stay zero and the fill repeats over the rest: with "AB" and a
        // record of 8 bytes, bytes 4 to 7 become A, B, A, B. An empty fill must skip the loop, as
        // the remainder would divide by zero.
        for (size_t i = 4; i < record.size() && !fill.empty(); ++i) {
          record[i] = static_cast<uint8_t>(fill[i % fill.size()]);
        }
        int32_t ref = 0;
        AddRecord(file, ref, record.data());
        // Keys are added only once the record is stored, since they need the reference AddRecord
        // returned. Every index gets the same key text.
        if (call == EngineCall::kAddRecordAndKeys && IsamSucceeded) {
          for (int k = 1; k <= NumberOfIndexes(file); ++k) AddKey(file, k, ref, fill);
        }
        break;
      }
      case EngineCall::kDeleteRecord: DeleteRecord(file, script.Ref()); break;
      case EngineCall::kGetRecord:
        if (buffer_ok) GetRecord(file, script.Ref(), record.data(), script.Byte() & 1);
        break;
      case EngineCall::kPutRecord:
        if (buffer_ok) PutRecord(file, script.Ref(), record.data(), script.Byte() & 1);
        break;
      case EngineCall::kFlush: FlushIndexedFile(file); break;
      case EngineCall::kQueries:
        (void)NumberOfIndexes(file);
        (void)IndexRowSize(file);
        (void)FileLengthInRecords(file);
        (void)UsedRecords(file);
        (void)FreeRecords(file);
        // The range is fixed, not taken from the file, so numbers without an index, such as 0, are
        // asked for too.
        for (int k = 0; k <= 4; ++k) (void)KeyCount(file, k);
        (void)IndexedFileName(file);
        break;
      case EngineCall::kReopen:
        CloseIndexedFile(file);
        Open(file, name, options);
        break;
      case EngineCall::kLock: LockIndexedFile(file); break;
      case EngineCall::kUnlock: UnlockIndexedFile(file); break;
      case EngineCall::kCount: break;
    }
  }
}

}  // namespace
}  // namespace wortsieb::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wortsieb;
  using namespace wortsieb::fuzzing;
  static FuzzBox* box = new FuzzBox();
  const EngineInput input =
      SplitEngineInput(std::string_view(reinterpret_cast<const char*>(data), size));
  box->ResetFiles();
  const std::string name = box->Path("t");
  WriteBytes(name + ".DAT", input.Dat);
  WriteBytes(name + ".IX", input.Ix);
  // With no bytes for it, the file is left absent rather than created empty.
  if (!input.Dia.empty()) WriteBytes(name + ".DIA", input.Dia);
  OpenOptions options;
  options.ReadOnly = (input.Flags & kReadOnly) != 0;
  options.Network = (input.Flags & kNetwork) != 0;
  options.Journal = (input.Flags & kJournal) != 0;

  StartEngine(options.Network ? 1 : 0, 0);
  IndexedFile* file = nullptr;
  Open(file, name, options);
  if (file != nullptr) {
    // Arbitrary input may hold broken trees from the start, so soundness is recorded before the
    // script runs; only damage done afterwards counts as a failure.
    const bool sound_at_open = CheckAllIndexTrees(file).empty();
    ScriptReader script(input.Script);
    RunScript(file, name, options, script);
    if (file != nullptr && sound_at_open) {
      const std::string fault = CheckAllIndexTrees(file);
      if (!fault.empty()) {
        std::fprintf(stderr, "a sound index was damaged: %s\n", fault.c_str());
        // Aborting makes the fuzzer report this input as a crash, though no memory error occurred.
        std::abort();
      }
    }
    if (file != nullptr) CloseIndexedFile(file);
  }
  // Runs even when the open failed, because the fuzzer calls this function repeatedly in one
  // process and the next input must start its own engine.
  CloseAllIndexedFiles();
  StopEngine();
  ClearExitSteps();
  ForgetEngineExitStep();
  return 0;
}
