#include "reorg/transfer_buffers.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "isam/error_numbers.h"
#include "isam/isam.h"
#include "isam/status.h"

namespace wortsieb {

namespace {

// Far above kTransferBlock, so with this default the block size alone limits the capacity.
int64_t PlentifulMemory() { return int64_t{1} << 40; }

// The static inside the function is made at the first call, so no other file's start-up code can
// meet it unconstructed.
std::unique_ptr<ReadAheadWindow>& Window() {
  static std::unique_ptr<ReadAheadWindow> window;
  return window;
}

std::unique_ptr<WriteBehindBuffer>& Behind() {
  static std::unique_ptr<WriteBehindBuffer> behind;
  return behind;
}

// Behind the write-behind buffer, where memory is plentiful: its full
// blocks are gathered here, end to end, and reach the file in writes of
// kStagingBytes at most, which the system takes in fewer, larger pieces of
// its page cache than blocks of 32 KB. The blocks count into the file's
// allocated records as they come in; the file is complete once the
// buffer is flushed, as it is without this.
constexpr int64_t kStagingBytes = int64_t{256} << 10;
constexpr int64_t kStagingMemory = int64_t{64} << 20;  // free memory needed for it

struct Staging {
  std::unique_ptr<uint8_t[]> Bytes;
  int64_t Used = 0;
  int64_t Position = 0;  // of the first byte in the file
};

std::unique_ptr<Staging>& TheStaging() {
  static std::unique_ptr<Staging> staging;
  return staging;
}

// Writes what is gathered; the error in the status.
void WriteStaging(WriteBehindBuffer& b) {
  Staging* st = TheStaging().get();
  if (st == nullptr || st->Used == 0) return;
  WriteBlockAt(b.File->Data, st->Position, st->Used, st->Bytes.get());
  st->Used = 0;
}

// Records of length that fit into the free memory and one block.
int64_t CapacityFor(int64_t length) {
  // Records of 100 bytes give 32766 / 100 = 327; a length of 0 must be kept out by the caller.
  return std::min<int64_t>(LargestFreeBlock(), kTransferBlock) / length;
}

std::unique_ptr<uint8_t[]> Allocate(int64_t size) {
  // The nothrow form turns a refused allocation into a null pointer, which the callers test
  // instead of catching an exception.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
}

// The shrink rule of both buffers: the fewest whole records that make at
// least 1024 bytes, or everything when less than 1024 bytes would remain.
// The new capacity, 0 when the buffer goes.
uint16_t ShrunkCapacity(uint16_t length, uint16_t capacity) {
  // Rounds up to whole records: length 100 gives back 11 records, or 1100 bytes, so capacity 327
  // becomes 316. At capacity 21 only 1000 bytes would remain, so all goes.
  int32_t give = 1023 / length + 1;
  if (static_cast<int32_t>(length) * (capacity - give) < 1024) give = capacity;
  const int32_t remaining = capacity - give;
  return remaining < 2 ? 0 : static_cast<uint16_t>(remaining);
}

}  // namespace

int64_t (*LargestFreeBlock)() = PlentifulMemory;

const ReadAheadWindow* TheReadAheadWindow() { return Window().get(); }
const WriteBehindBuffer* TheWriteBehindBuffer() { return Behind().get(); }

void SetUpTransferBuffers(uint16_t read_length, IndexedFile* new_file) {
  Window().reset();
  Behind().reset();
  TheStaging().reset();
  if (new_file != nullptr) {
    const int32_t length = RecordLength(new_file);
    const bool empty = FileLengthInRecords(new_file) == 1;
    if (length >= 1 && length <= 16383 && empty) {
      const int64_t capacity = CapacityFor(length);
      if (capacity >= 2) {
        auto behind = std::make_unique<WriteBehindBuffer>();
        behind->Buffer = Allocate(capacity * length);
        if (behind->Buffer) {
          behind->File = new_file;
          behind->RecordLength = static_cast<uint16_t>(length);
          behind->Capacity = static_cast<uint16_t>(capacity);
          Behind() = std::move(behind);
          TheStaging().reset();
          if (LargestFreeBlock() >= kStagingMemory) {
            auto staging = std::make_unique<Staging>();
            staging->Bytes = Allocate(kStagingBytes);
            if (staging->Bytes) TheStaging() = std::move(staging);
          }
        }
      }
    }
  }
  if (read_length > 0) {
    const int64_t capacity = CapacityFor(read_length);
    if (capacity >= 2) {
      auto window = std::make_unique<ReadAheadWindow>();
      window->Buffer = Allocate(capacity * read_length);
      if (window->Buffer) {
        window->RecordLength = read_length;
        window->Capacity = static_cast<uint16_t>(capacity);
        Window() = std::move(window);
      }
    }
  }
  ResetIsamStatus();
}

const uint8_t* RecordAhead(DosFileRecord& file, int64_t position, int64_t length,
                           uint8_t* fallback) {
  ResetIsamStatus();
  ReadAheadWindow* w = Window().get();
  const auto read_into_fallback = [&]() -> const uint8_t* {
    ReadBlockAt(file, position, length, fallback);
    return IsamSucceeded ? fallback : nullptr;
  };
  if (w == nullptr) return read_into_fallback();
  const int64_t l = w->RecordLength;
  const auto in_window = [&] { return w->Buffer.get() + (position - l * w->First); };
  const int64_t end = l * (w->First + w->Valid);
  if (position < l * w->First) return read_into_fallback();
  if (position < end) return position + length <= end ? in_window() : read_into_fallback();
  if (position >= l * (w->First + w->Valid + w->Capacity)) return read_into_fallback();
  // Refill from the end of what the window holds. The file's size is asked
  // for only when the window would reach beyond the size last seen (the
  // file of a rebuild does not change size while the rebuild holds it), and
  // again when a read finds the file shorter than that.
  int64_t whole = 0;
  for (bool asked = false;; asked = true) {
    if (asked || w->KnownSize < end + l * w->Capacity) {
      DosFileSize(file, w->KnownSize);
      if (!IsamSucceeded) {
        w->KnownSize = -1;
        return nullptr;
      }
      asked = true;
    }
    const int64_t available = std::max<int64_t>(0, w->KnownSize - end);
    whole = std::min<int64_t>(available, l * w->Capacity) / l * l;
    if (whole == 0) break;
    ReadBlockAt(file, end, whole, w->Buffer.get());
    if (IsamSucceeded) break;
    w->KnownSize = -1;
    if (asked || IsamError != kIsamShortRead) return nullptr;
  }
  w->First += w->Valid;
  w->Valid = static_cast<uint16_t>(whole / l);
  return position + length <= l * (w->First + w->Valid) ? in_window() : read_into_fallback();
}

void ReadRecordAhead(DosFileRecord& file, int64_t position, int64_t length, void* destination) {
  auto* to = static_cast<uint8_t*>(destination);
  const uint8_t* record = RecordAhead(file, position, length, to);
  if (record != nullptr && record != to) std::memcpy(to, record, static_cast<size_t>(length));
}

namespace {

// The collected records go to the file, or are gathered for it when
// to_file is false and there is room.
void WriteBehind(bool to_file) {
  ResetIsamStatus();
  WriteBehindBuffer* b = Behind().get();
  if (b == nullptr) return;
  Staging* st = TheStaging().get();
  if (b->Pending == 0) {
    if (to_file) WriteStaging(*b);
    return;
  }
  int32_t* allocated = AllocatedRecordsRef(b->File);
  if (allocated == nullptr) return;
  const int64_t l = b->RecordLength;
  const int64_t size = l * b->Pending;
  if (st != nullptr && size <= kStagingBytes) {
    if (st->Used > 0 &&
        (st->Used + size > kStagingBytes || st->Position + st->Used != l * b->First)) {
      WriteStaging(*b);
      if (!IsamSucceeded) return;
    }
    if (st->Used == 0) st->Position = l * b->First;
    std::memcpy(st->Bytes.get() + st->Used, b->Buffer.get(), static_cast<size_t>(size));
    st->Used += size;
    if (to_file) WriteStaging(*b);
  } else {
    WriteStaging(*b);
    if (IsamSucceeded) WriteBlockAt(b->File->Data, l * b->First, size, b->Buffer.get());
  }
  if (!IsamSucceeded) return;
  *allocated += b->Pending;
  b->First += b->Pending;
  b->Pending = 0;
}

}  // namespace

void AddRecordBuffered(IndexedFile* new_file, const void* record) {
  WriteBehindBuffer* b = Behind().get();
  if (b == nullptr) {
    int32_t ref = 0;
    AddRecord(new_file, ref, record);
    return;
  }
  ResetIsamStatus();
  if (b->Pending == b->Capacity) {
    WriteBehind(false);
    if (!IsamSucceeded) return;
  }
  std::memcpy(b->Buffer.get() + static_cast<size_t>(b->Pending) * b->RecordLength, record,
              b->RecordLength);
  ++b->Pending;
}

void FlushWriteBehind() { WriteBehind(true); }

bool AllocateRecordBuffer(uint16_t size, std::unique_ptr<uint8_t[]>& buffer) {
  // Each round gives back about 1 KB or a whole buffer, so the loop ends at the latest when
  // neither buffer is left.
  while (LargestFreeBlock() < size) {
    if (!ShrinkTransferBuffers()) return false;
  }
  buffer = Allocate(size);
  return buffer != nullptr;
}

bool ShrinkTransferBuffers() {
  ResetIsamStatus();
  if (TheStaging() && Behind()) {
    // Gathered blocks go first, unasked: memory is short.
    WriteStaging(*Behind());
    if (!IsamSucceeded) return false;
  }
  TheStaging().reset();
  if (ReadAheadWindow* w = Window().get()) {
    const uint16_t capacity = ShrunkCapacity(w->RecordLength, w->Capacity);
    w->Buffer.reset();
    if (capacity == 0) {
      Window().reset();
      return true;
    }
    w->First += w->Capacity - capacity + 1;
    w->Buffer = Allocate(static_cast<int64_t>(capacity) * w->RecordLength);
    if (!w->Buffer) {
      Window().reset();
      return true;
    }
    w->Capacity = capacity;
    w->Valid = 0;
    w->KnownSize = -1;
    return true;
  }
  if (WriteBehindBuffer* b = Behind().get()) {
    FlushWriteBehind();
    if (!IsamSucceeded) return false;
    const uint16_t capacity = ShrunkCapacity(b->RecordLength, b->Capacity);
    b->Buffer.reset();
    if (capacity == 0) {
      Behind().reset();
      return true;
    }
    b->Buffer = Allocate(static_cast<int64_t>(capacity) * b->RecordLength);
    if (!b->Buffer) {
      Behind().reset();
      return true;
    }
    b->Capacity = capacity;
    return true;
  }
  return false;
}

void ReleaseTransferBuffers() {
  ResetIsamStatus();
  Window().reset();
  if (Behind()) {
    FlushWriteBehind();
    const uint8_t succeeded = IsamSucceeded;
    const uint16_t error = IsamError;
    TheStaging().reset();
    Behind().reset();
    IsamSucceeded = succeeded;
    IsamError = error;
  }
}

void RestartWindow() {
  if (ReadAheadWindow* w = Window().get()) {
    w->First = 1;
    w->Valid = 0;
    w->KnownSize = -1;
  }
}

}  // namespace wortsieb
