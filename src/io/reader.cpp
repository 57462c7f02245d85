// The default buffered reader: header reads, the ring of 128 KiB blocks, fill steps, frame reads
// out of the ring, simulated read speed, the loop warm-up read and background control.
#include "io/reader.h"

#include <algorithm>
#include <cstring>

#include "io/os_file.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/load_le.h"
#include "runtime/thread.h"

namespace vexo {

namespace {

// Every field of the ring that both the reader thread and the game thread touch is accessed
// atomically (runtime/atomic.h); the read and write order between the two sides is carried by B
// (acquire/release).

void Add(VexoIO* io, uint64_t& field, int64_t delta) {
  if (io->AtomicAdd) {
    io->AtomicAdd(&field, delta);
  } else {
    AtomicStore(&field, AtomicLoad(&field) + static_cast<uint64_t>(delta));
  }
}

void LockIo(VexoIO* io) {
  if (io->Lock) io->Lock(io);
}
void UnlockIo(VexoIO* io) {
  if (io->Unlock) io->Unlock(io);
}
void AfterRead(VexoIO* io, void* dest, uint64_t bytes) {
  if (io->AfterRead) io->AfterRead(dest, bytes);
}
uint32_t TimerNow(VexoIO* io) { return static_cast<uint32_t>(io->Timer ? io->Timer() : TimerRead()); }

uint64_t* Slot(VexoIO* io) { return io->FileSlot; }

// What the default reader keeps in the record's spare bytes: the OS file callbacks the file was
// opened with (a later VexoSetOSFileCallbacks applies to files opened after it, never to this
// one) and where the frame data starts.
struct ReaderExtras {
  OsFileCallbacks Files;
  uint64_t DataStart;
  uint64_t OsFileBytes;  // size of the OS file as its open reported it; kUnknownSize if not known
};
static_assert(sizeof(ReaderExtras) <= sizeof(VexoIO::Reserved2));
ReaderExtras ExtrasOf(const VexoIO* io) {
  ReaderExtras extras;
  std::memcpy(&extras, io->Reserved2, sizeof(extras));
  return extras;
}
void KeepExtras(VexoIO* io, const ReaderExtras& extras) { std::memcpy(io->Reserved2, &extras, sizeof(extras)); }
OsFileCallbacks FilesOf(const VexoIO* io) { return ExtrasOf(io).Files; }

// The loop warm-up flag lives in the owning movie's public flag word, which game calls change
// on other threads: it is read and cleared atomically.
bool WillLoop(VexoIO* io) {
  return io->Movie && (AtomicLoad(&io->Movie->OpenFlagWord) & VEXO_OPEN_WILL_LOOP) != 0;
}
void ClearWillLoop(VexoIO* io) {
  if (io->Movie) AtomicAnd(&io->Movie->OpenFlagWord, ~uint32_t(VEXO_OPEN_WILL_LOOP));
}

bool OsSeek(VexoIO* io, uint64_t position) {
  return FilesOf(io).Seek(Slot(io), io->FileOffset + position) != 0;
}

// Operations installed into every I/O record before its open function runs.
uint64_t IoTimer() { return TimerRead(); }
void IoAtomicAdd(volatile uint64_t* value, int64_t delta) {
  AtomicAdd(const_cast<uint64_t*>(value), delta);
}
void IoCopy(void* dest, const void* source, uint64_t bytes) {
  auto* d = static_cast<uint8_t*>(dest);
  auto* s = static_cast<const uint8_t*>(source);
  while (bytes) {
    uint64_t piece = std::min<uint64_t>(bytes, 0x80000000ull);
    std::memcpy(d, s, piece);
    d += piece;
    s += piece;
    bytes -= piece;
  }
}

void Copy(VexoIO* io, void* dest, const void* source, uint64_t bytes) {
  if (io->Copy && bytes) io->Copy(dest, source, bytes);
}

// The consumer's fill target: how many bytes the ring can usefully hold from L on.
void UpdateFillTargetStreaming(VexoIO* io) {
  uint64_t l = AtomicLoad(&io->ConsumerPosition), z = io->FileSize, s = io->RingSize;
  uint64_t a = l > z ? 0 : z - l;
  a = std::min(a, s);
  a = std::max(a, AtomicLoad(&io->Buffered));
  AtomicStore(&io->FillTarget, a);
}

}  // namespace

void InstallIoBasics(VexoIO* io) {
  io->Timer = IoTimer;
  io->AtomicAdd = IoAtomicAdd;
  io->Copy = IoCopy;
}

uint32_t DefaultReaderOpen(VexoIO* io, const char* name, uint32_t flags) {
  KeepExtras(io, ReaderExtras{OsFiles(), 0, kUnknownSize});
  if (flags & VEXO_OPEN_FILE_HANDLE) {
    io->FileSlot[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name));
    io->FileSlot[1] = 0;
    io->KeepFileOpen = 1;
  } else {
    uint64_t bytes = kUnknownSize;
    if (!FilesOf(io).Open(Slot(io), name, &bytes)) return 0;
    ReaderExtras extras = ExtrasOf(io);
    extras.OsFileBytes = bytes;
    KeepExtras(io, extras);
  }
  // The open stores the movie's file offset in the record before it calls this function.
  if (!(flags & VEXO_OPEN_FILE_OFFSET)) io->FileOffset = 0;
  // A failed seek shows as a short header read: the open reports it.
  if (io->FileOffset != 0) OsSeek(io, 0);
  io->DataEnd = kNoDataEnd;
  io->HeaderRead = ReaderHeaderRead;
  io->FrameRead = ReaderFrameRead;
  io->BufferSize = ReaderBufferSize;
  io->Setup = ReaderSetup;
  io->Idle = ReaderIdle;
  io->Close = ReaderClose;
  io->BackgroundControl = ReaderBackgroundControl;
  return 1;
}

uint64_t ReaderHeaderRead(VexoIO* io, uint64_t offset, void* dest, uint64_t bytes) {
  LockIo(io);
  if (offset != kCurrentPosition && offset != AtomicLoad(&io->FilePosition)) {
    OsSeek(io, offset);
    AtomicStore(&io->FilePosition, offset);
  }
  uint64_t count = bytes ? FilesOf(io).Read(Slot(io), dest, bytes) : 0;
  if (count > bytes) count = bytes;
  if (count != bytes) AtomicStore(&io->ReadError, 1);
  uint64_t p = AtomicLoad(&io->FilePosition) + count;
  AtomicStore(&io->FilePosition, p);
  AtomicStore(&io->ConsumerPosition, p);
  AfterRead(io, dest, count);
  if (offset == 0 && count >= 8) {
    io->FileSize = uint64_t(LoadLe32(static_cast<uint8_t*>(dest) + 4)) + 8;
  }
  uint64_t z = io->FileSize;
  AtomicStore(&io->FillTarget, std::min(z > p ? z - p : 0, io->RingSize));
  UnlockIo(io);
  return count;
}

uint64_t ReaderBufferSize(VexoIO*, uint64_t requested) {
  uint64_t n = (requested + (kIoBlock - 1)) & ~(kIoBlock - 1);
  if (n < 0x40000) return 0x41000;
  return n + 4096;
}

void ReaderSetup(VexoIO* io, void* memory, uint64_t bytes, uint64_t file_size, uint32_t) {
  LockIo(io);
  auto* mem = static_cast<uint8_t*>(memory);
  uintptr_t raw = reinterpret_cast<uintptr_t>(mem);
  uint8_t* start = mem + ((4096 - (raw & 4095)) & 4095);
  int64_t usable = int64_t(mem + bytes - start);
  usable = usable >= 0 ? usable / int64_t(kIoBlock) * int64_t(kIoBlock) : -1;
  if (usable <= 0) {
    start = mem;
    usable = int64_t(bytes);
  }
  io->RingStart = start;
  io->RingEnd = start + usable;
  AtomicStore(&io->ConsumerOffset, 0);
  AtomicStore(&io->WritePointer, start);
  io->RingSize = uint64_t(usable);
  AtomicStore(&io->Free, uint64_t(usable));
  AtomicStore(&io->FillTarget, uint64_t(usable));
  AtomicStore(&io->Buffered, 0);
  io->FileSize = file_size;
  UnlockIo(io);
}

uint64_t ReaderIdle(VexoIO* io) { return FillStep(io, false); }

uint32_t ReaderClose(VexoIO* io) {
  LockIo(io);
  uint32_t result = 1;
  if (!io->KeepFileOpen) result = FilesOf(io).Close(Slot(io));
  UnlockIo(io);
  return result;
}

uint32_t ReaderBackgroundControl(VexoIO* io, uint32_t control) {
  if (control & VEXO_IO_SUSPEND) {
    AtomicStore(&io->Suspended, 1);
    if (control & VEXO_IO_NOW) {
      LockIo(io);
      UnlockIo(io);
    }
  } else if (control & VEXO_IO_RESUME) {
    AtomicStore(&io->Suspended, 0);
    if (control & VEXO_IO_NOW) FillStep(io, false);
  }
  if (!(control & VEXO_IO_QUERY_IDLE)) return AtomicLoad(&io->Suspended);
  if (io->TryLock && io->TryLock(io)) {
    UnlockIo(io);
    return 1;
  }
  return io->TryLock ? 0 : 1;
}

uint64_t FillStep(VexoIO* io, bool forced) {
  // The file ended early, or reading is suspended.
  uint32_t foreground_before = AtomicLoad(&io->Foreground);
  if (AtomicLoad(&io->DataEnd) != kNoDataEnd) return 0;
  if (AtomicLoad(&io->Suspended) && !forced) return 0;
  // The movie I/O lock; a busy lock means the other side is reading this movie right now.
  if (!io->TryLock || !io->TryLock(io)) {
    if (io->WaitForReader) io->WaitForReader(io);
    return kFillBusy;
  }
  const uint64_t z = io->FileSize, s = io->RingSize;
  uint64_t p = AtomicLoad(&io->FilePosition);
  uint64_t rem = z > p ? z - p : 0;
  // Loop warm-up: once the whole file has been read and the game will loop, touch the bytes
  // just before the first frame so the OS has the start of the movie at hand again.
  if (rem == 0 && !io->LoopPrimed && WillLoop(io)) {
    io->LoopPrimed = 1;
    ClearWillLoop(io);
    AtomicStore(&io->Reading, 1);
    const uint64_t first = ExtrasOf(io).DataStart;
    uint8_t scratch[32];
    uint64_t at = first >= 32 ? first - 32 : 0;
    OsSeek(io, at);
    if (FilesOf(io).Read(Slot(io), scratch, 32) < 32) AtomicStore(&io->ReadError, 1);
    // The next fill read continues at P; the seek above moved the OS position away from it.
    OsSeek(io, p);
    AtomicStore(&io->Reading, 0);
  }
  uint64_t count = 0;
  uint64_t f = AtomicLoad(&io->Free);
  // Nothing to read, or no free block.
  if (rem == 0 || (f < kIoBlock && f < rem) || s == 0) {
    AtomicStore(&io->FillTarget, AtomicLoad(&io->Buffered));
  } else {
    // One block, or the rest of the block that P lies in.
    uint32_t t0 = TimerNow(io);
    uint64_t chunk = std::min(rem, kIoBlock);
    uint64_t skip = p % kIoBlock;
    if (skip <= chunk && chunk != rem && skip != 0) {
      if (s >= z) AtomicStore(&io->ConsumerPosition, AtomicLoad(&io->ConsumerPosition) - skip);
      Add(io, io->ConsumerOffset, int64_t(skip));
    } else {
      skip = 0;
    }
    // The read itself.
    if (io->LoopPrimed) {
      ClearWillLoop(io);
      io->LoopPrimed = 0;
    }
    uint8_t* w = AtomicLoad(&io->WritePointer);
    uint64_t want = chunk - skip;
    // Never write past the ring: a ring smaller than one block takes what fits.
    uint64_t room = uint64_t(io->RingEnd - w) > skip ? uint64_t(io->RingEnd - w) - skip : 0;
    if (want > room) want = room;
    AtomicStore(&io->Reading, 1);
    count = want ? FilesOf(io).Read(Slot(io), w + skip, want) : 0;
    if (count > want) count = want;
    AtomicStore(&io->Reading, 0);
    if (io->Simulate) io->Simulate(io, count, t0);
    // Bookkeeping.
    if (count != chunk - skip) {
      uint64_t end = s >= z ? p + count : AtomicLoad(&io->Buffered) + AtomicLoad(&io->ConsumerPosition) + count;
      AtomicStore(&io->DataEnd, std::min(AtomicLoad(&io->DataEnd), end));
    }
    if (count > 0) {
      AtomicStore(&io->BytesRead, AtomicLoad(&io->BytesRead) + count);
      AtomicStore(&io->FilePosition, p + count);
      uint8_t* next = w + kIoBlock;
      if (next >= io->RingEnd) next = io->RingStart;
      AtomicStore(&io->WritePointer, next);
      Add(io, io->Free, -int64_t(count));
      Add(io, io->Buffered, int64_t(count));
      AtomicStore(&io->HighWater, std::max(AtomicLoad(&io->HighWater), AtomicLoad(&io->Buffered)));
      uint32_t t1 = TimerNow(io);
      AtomicStore(&io->ReadTime, AtomicLoad(&io->ReadTime) + (t1 - t0));
      uint32_t& phase = (foreground_before || AtomicLoad(&io->Foreground)) ? io->ForegroundReadTime : io->IdleReadTime;
      AtomicStore(&phase, AtomicLoad(&phase) + (t1 - t0));
    }
  }
  UnlockIo(io);
  return count;
}

uint64_t ReaderFrameRead(VexoIO* io, uint32_t, uint64_t offset, void* dest, uint64_t bytes) {
  if (AtomicLoad(&io->ReadError)) return 0;
  auto* out = static_cast<uint8_t*>(dest);
  uint64_t total = 0, skip = 0, wanted = bytes;
  bool locked = false;
  const uint64_t s = io->RingSize, z = io->FileSize;
  const bool whole = s >= z;
  auto reposition = [&] {
    skip = offset % kIoBlock;
    uint64_t aligned = offset - skip;
    OsSeek(io, aligned);
    AtomicStore(&io->FilePosition, aligned);
    AtomicStore(&io->ConsumerPosition, aligned);
    AtomicStore(&io->WritePointer, io->RingStart);
    AtomicStore(&io->ConsumerOffset, 0);
    AtomicStore(&io->Buffered, 0);
    AtomicStore(&io->Free, s);
    locked = true;
  };
  // Positioning.
  if (offset != kCurrentPosition) {
    if (!whole) {
      uint64_t l = AtomicLoad(&io->ConsumerPosition);
      if (offset != l) {
        if (AtomicLoad(&io->ReadError)) return 0;
        LockIo(io);
        locked = true;
        l = AtomicLoad(&io->ConsumerPosition);
        if (l < offset && offset <= AtomicLoad(&io->FilePosition)) {
          uint64_t d = offset - l;
          AtomicStore(&io->ConsumerPosition, offset);
          Add(io, io->Free, int64_t(d));
          Add(io, io->Buffered, -int64_t(d));
          uint64_t o = AtomicLoad(&io->ConsumerOffset) + d;
          if (s && o >= s) o -= s;
          AtomicStore(&io->ConsumerOffset, o);
        } else {
          reposition();
        }
      }
    } else {
      uint64_t l = AtomicLoad(&io->ConsumerPosition), o = AtomicLoad(&io->ConsumerOffset);
      if (l + o != offset) {
        uint64_t p = AtomicLoad(&io->FilePosition);
        if (l <= offset && offset <= p) {
          // The whole movie is in the ring up to P: only the consumer moves.
          LockIo(io);
          locked = true;
          AtomicStore(&io->ConsumerOffset, offset - l);
          AtomicStore(&io->FillTarget, z - (offset - l));
          AtomicStore(&io->Buffered, AtomicLoad(&io->FilePosition) - l - (offset - l));
        } else {
          skip = offset % kIoBlock;
          if (l + o != offset - skip) {
            LockIo(io);
            reposition();
          }
        }
      }
    }
  }
  // Copying.
  uint8_t* ring = io->RingStart;
  for (;;) {
    uint64_t b = AtomicLoad(&io->Buffered);
    if (skip > 0 && b > 0) {
      uint64_t m = std::min(b, skip);
      skip -= m;
      uint64_t o = AtomicLoad(&io->ConsumerOffset) + m;
      if (!whole && o >= s) o -= s;
      AtomicStore(&io->ConsumerOffset, o);
      Add(io, io->Buffered, -int64_t(m));
      if (!whole) {
        AtomicStore(&io->ConsumerPosition, AtomicLoad(&io->ConsumerPosition) + m);
        Add(io, io->Free, int64_t(m));
      }
      b = AtomicLoad(&io->Buffered);
    }
    if (skip == 0 && b > 0 && wanted > 0) {
      uint64_t m = std::min(b, wanted);
      wanted -= m;
      total += m;
      uint64_t o = AtomicLoad(&io->ConsumerOffset);
      if (whole) {
        // Guard against a replacement set-up whose ring does not hold what it claims.
        if (o > s || m > s - o) {
          AtomicStore(&io->ReadError, 1);
          break;
        }
        Copy(io, out, ring + o, m);
        out += m;
        AtomicStore(&io->ConsumerOffset, o + m);
        Add(io, io->Buffered, -int64_t(m));
        AtomicStore(&io->FillTarget, z > o + m ? z - (o + m) : 0);
        // A packet that ends exactly where the data ends is whole; only one reaching past it fails.
        if (AtomicLoad(&io->ConsumerPosition) + o + m > AtomicLoad(&io->DataEnd)) AtomicStore(&io->ReadError, 1);
      } else {
        AtomicStore(&io->ConsumerPosition, AtomicLoad(&io->ConsumerPosition) + m);
        if (s - o <= m) {
          uint64_t first = s - o;
          Copy(io, out, ring + o, first);
          out += first;
          o = 0;
          Add(io, io->Buffered, -int64_t(first));
          Add(io, io->Free, int64_t(first));
          m -= first;
        }
        if (m) {
          Copy(io, out, ring + o, m);
          out += m;
          o += m;
          Add(io, io->Buffered, -int64_t(m));
          Add(io, io->Free, int64_t(m));
        }
        AtomicStore(&io->ConsumerOffset, o);
        UpdateFillTargetStreaming(io);
        if (AtomicLoad(&io->ConsumerPosition) > AtomicLoad(&io->DataEnd)) AtomicStore(&io->ReadError, 1);
      }
      continue;
    }
    // Wait: fill on this thread until the bytes are there.
    if ((wanted > 0 || skip > 0) && !AtomicLoad(&io->ReadError)) {
      uint64_t got = FillStep(io, true);
      if (got == 0 && AtomicLoad(&io->Buffered) == 0) {
        // Nothing can arrive any more: the file ended (or the packet lies past its end).
        AtomicStore(&io->ReadError, 1);
        break;
      }
      continue;
    }
    break;
  }
  if (locked) UnlockIo(io);
  AfterRead(io, dest, total);
  return total;
}

uint64_t ReaderFileBytes(const VexoIO* io) {
  const uint64_t bytes = ExtrasOf(io).OsFileBytes;
  if (bytes == kUnknownSize) return kUnknownSize;
  return bytes > io->FileOffset ? bytes - io->FileOffset : 0;
}

void ReaderSetDataStart(VexoIO* io, uint64_t data_start) {
  ReaderExtras extras = ExtrasOf(io);
  extras.DataStart = data_start;
  KeepExtras(io, extras);
}

}  // namespace vexo
