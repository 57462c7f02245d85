// Opening a movie: the I/O layer, the header, track table and frame index, one allocation for
// the record and its buffers, the slice split, frame buffers, the read ring (or the data in
// memory), the background reader, and the first frame.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/container.h"
#include "core/globals.h"
#include "core/playback.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/lock.h"
#include "runtime/memory.h"
#include "video2/slice_table.h"

namespace vexo {

namespace {

constexpr uint64_t kMovieBlockBase = 2024;  // the record plus 256 bytes of alignment slack
constexpr uint64_t kLoadOnlySlack = 4080;
constexpr uint64_t kPacketBufferSlack = 1280;
constexpr uint64_t kResidentSlack = 1032;   // 1024 readable bytes after the last packet, + 8
constexpr uint32_t kOpening = 0xFFFFFFFFu;
constexpr uint64_t kWholeRingMargin = 0x40000;

constexpr const char* kErrOpening = "Error opening file.";
constexpr const char* kErrOutOfMemory = "Out of memory.";
constexpr const char* kErrReadingHeader = "Error reading Vexo header.";

// Resets the pre-open track list on every exit of the open, so it never leaks into the next one.
struct TrackSettingReset {
  ~TrackSettingReset() {
    // Stored atomically: opens on two threads at once both reset it.
    PreOpenSettings& s = G().Settings;
    std::atomic_ref<uint32_t>(s.TrackCount).store(1, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(s.TrackIds[0]).store(0, std::memory_order_relaxed);
  }
};

// Everything the open has made so far, undone in reverse on failure.
struct OpenState {
  bool FromMemory = false;
  bool IoOpen = false;
  VexoIO* Io = nullptr;          // the I/O record in use (stack image, then the movie block)
  uint8_t* MovieBlock = nullptr;
  Movie* Record = nullptr;
  uint8_t* Preload = nullptr;
  uint8_t* ReadBlock = nullptr;

  void CloseIo() {
    if (!IoOpen) return;
    IoOpen = false;
    if (Io->Close) {
      LockGuard guard(&G().IoGlobalLock);
      Io->Close(Io);
    }
  }

  HVEXO Fail(const char* message) {
    if (message) SetErrorText(message);
    if (Record && Record->FrameBufferBlock) RawFree(Record->FrameBufferBlock);
    RawFree(ReadBlock);
    RawFree(Preload);
    if (!FromMemory) CloseIo();
    if (MovieBlock) RawFree(MovieBlock);
    return nullptr;
  }
};

uint64_t RoundUp32(uint64_t v) { return (v + 31) & ~31ull; }

// Places a record 256-byte aligned inside `block` at or below `block + lead` and stores the
// distance back to the block start in the word before it.
Movie* PlaceRecord(uint8_t* block, uint64_t lead) {
  uintptr_t at = (reinterpret_cast<uintptr_t>(block) + lead) & ~uintptr_t(255);
  auto* record = reinterpret_cast<Movie*>(at);
  uint32_t distance = uint32_t(at - reinterpret_cast<uintptr_t>(block));
  std::memcpy(reinterpret_cast<uint8_t*>(record) - 4, &distance, 4);
  return record;
}

void LinkIntoHandleList(Movie* movie) {
  Globals& g = G();
  LockGuard guard(&g.ListLock);
  if (movie->InHandleList) return;
  movie->Next = g.HandleList;
  g.HandleList = movie;
  movie->InHandleList = 1;
}

}  // namespace

HVEXO OpenMovie(const char* name, const VexoOpenOptions* options, uint32_t flags) {
  Globals& g = G();
  TrackSettingReset reset_track_setting;
  const VexoOpenOptions none{0, ~0ull, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, nullptr, nullptr};
  const VexoOpenOptions& opt = options ? *options : none;

  // 1. Start time, error text, requested tracks, the record image on the stack.
  const uint32_t open_start = Now32();
  // The error text belongs to the thread that opens movies; the clearing store is atomic so that
  // opens on two threads at once do not tear it.
  std::atomic_ref<char>(g.Error[0]).store(0, std::memory_order_relaxed);
  EnsureGlobalLocks();
  static const uint32_t kDefaultTrack = 0;
  uint32_t track_request_count = 1;
  const uint32_t* track_request = &kDefaultTrack;
  if (flags & VEXO_OPEN_TRACK_LIST) {
    track_request_count = opt.TrackListCount;
    track_request = opt.TrackList;
    if (!track_request) track_request_count = 0;
  }
  MovieStorage image_storage{};
  Movie* image = &image_storage.Record;
  BlockAllocatorN<32> block;
  OpenState st;
  st.FromMemory = (flags & VEXO_OPEN_FROM_MEMORY) != 0;
  st.Io = &image->Io;
  const uint8_t* memory_image = reinterpret_cast<const uint8_t*>(name);

  // 2. The 44 header bytes.
  uint8_t header_bytes[kHeaderSize] = {};
  bool header_complete = true;
  if (st.FromMemory) {
    if (!memory_image) return st.Fail("Not a Vexo file.");
    std::memcpy(header_bytes, memory_image, kHeaderSize);
  } else {
    InstallIoBasics(st.Io);
    st.Io->Movie = ToHandle(image);
    if (flags & VEXO_OPEN_FILE_OFFSET) image->StartOffset = opt.StartOffset;
    VexoIOOpenFunction* open_function = DefaultReaderOpen;
    if ((flags & VEXO_OPEN_IO_FUNCTION) && opt.ReaderOpen) open_function = opt.ReaderOpen;
    uint32_t opened;
    {
      LockGuard guard(&g.IoGlobalLock);
      opened = open_function(st.Io, name, flags);
    }
    if (!opened) return st.Fail(g.Error[0] == 0 ? kErrOpening : nullptr);
    st.IoOpen = true;
    uint64_t got = st.Io->HeaderRead ? st.Io->HeaderRead(st.Io, 0, header_bytes, kHeaderSize) : 0;
    header_complete = got == kHeaderSize && !st.Io->ReadError;
  }

  // 3-5. Header checks.
  ContainerHeader header = ParseHeader(header_bytes);
  HeaderStatus status = CheckHeader(&header, header_complete);
  if (status != HeaderStatus::kOk) return st.Fail(HeaderStatusMessage(status));

  // 6-7. Effective flags, the extra block, the record fields from the header.
  const uint32_t effective = EffectiveOpenFlags(flags, header.HeaderFlags, header.Magic);
  const uint32_t extra_size = ExtraHeaderBlockSize(header.Magic, header.HeaderFlags);
  uint32_t rate_override = 0xFFFFFFFFu, rate_divisor = 1;
  if (effective & VEXO_OPEN_FRAME_RATE) {
    rate_override = opt.RateOverride;
    rate_divisor = opt.RateOverrideDivisor;
  }
  FillMovieFromHeader(image, header, effective, rate_override, rate_divisor);
  const uint32_t track_count = image->TrackCount;
  const uint32_t capacity = image->IndexCapacity;
  // A memory image holds exactly the bytes its header states: the extra block, the track table
  // and the index must lie inside them before anything is read from there.
  if (st.FromMemory && kHeaderSize + extra_size + TrackTableAndIndexSize(track_count, capacity) >
                           uint64_t(header.FileSize) + 8) {
    return st.Fail(kErrReadingHeader);
  }

  // 8. Load only: the whole file in one block with the record, nothing else.
  if (effective & VEXO_OPEN_LOAD_ONLY) {
    const uint64_t file_bytes = uint64_t(header.FileSize) + 8;
    const uint64_t size = uint64_t(header.FileSize) + kLoadOnlySlack;
    auto* raw = static_cast<uint8_t*>(RawAlloc(size));
    if (!raw) return st.Fail(kErrOutOfMemory);
    st.MovieBlock = raw;
    Movie* record = PlaceRecord(raw, 1280);
    std::memcpy(static_cast<void*>(record), image, kMovieRecordSize);
    st.Record = record;
    st.Io = &record->Io;
    record->Io.Movie = ToHandle(record);
    SetOpenFlags(record, VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_PRELOAD);
    uintptr_t resident = (reinterpret_cast<uintptr_t>(record) + 1783) & ~uintptr_t(15);
    record->ResidentData = reinterpret_cast<uint8_t*>(resident);
    record->MemoryTotal = RoundUp32(size);
    if (st.FromMemory) {
      std::memcpy(record->ResidentData, memory_image, file_bytes);
    } else {
      if (record->Io.Setup) record->Io.Setup(&record->Io, nullptr, 0, file_bytes, 0);
      uint64_t got = record->Io.HeaderRead ? record->Io.HeaderRead(&record->Io, 0, record->ResidentData, file_bytes) : 0;
      // A short load is reported rather than handing back a record with missing data.
      if (got != file_bytes || record->Io.ReadError) return st.Fail(kErrReadingHeader);
      st.CloseIo();
    }
    return ToHandle(record);
  }

  // 9. Collect the sub-buffers and make the movie block.
  Movie* m = image;
  for (uint32_t i = 0; i < kStatRingCount; ++i) BlockAdd(block.get(), &m->StatRings[i], 4ull * m->RingSize);
  const bool second_gen = IsSecondGeneration(header.Magic);
  SliceTable slices{};
  SplitSlices(header.Magic, effective, m->FrameWidth, m->FrameHeight, &slices);
  if (second_gen) {
    uint32_t n = std::max(kSliceCountTable[effective & 3], slices.SliceCount);
    if (n > 1) BlockAdd(block.get(), &m->SeamBuffer, uint64_t(n - 1) * slices.SeamStride);
  }
  BlockAdd(block.get(), &m->SoundTracks, uint64_t(sizeof(VexoSoundTrack)) * std::max(1u, track_request_count));
  BlockAdd(block.get(), &m->OpenedTracks, 4ull * std::max(1u, track_request_count));
  uint8_t* header_tail = nullptr;
  uint32_t* memory_tracks = nullptr;
  if (!st.FromMemory) {
    if (extra_size) BlockAdd(block.get(), &m->ExtraHeader, extra_size);
    BlockAdd(block.get(), &header_tail, 8ull * capacity + 12ull * track_count + 264);
  } else {
    BlockAdd(block.get(), &m->FrameOffsets, 8ull * capacity + 16);
    // The track table is copied out of the image so that it is read as aligned words.
    if (track_count) {
      BlockAdd(block.get(), &memory_tracks, 12ull * track_count);
      const uint8_t* max_sizes = memory_image + kHeaderSize + extra_size;
      BlockAdd(block.get(), &m->FramePacketBuffer, MemoryAudioScratchBytes(max_sizes, track_count, header.MaxPacketSize));
    }
  }
  const uint64_t sub_total = BlockTotal(block.get());
  auto* movie_block = static_cast<uint8_t*>(BlockAllocate(block.get(), kMovieBlockBase));
  if (!movie_block) return st.Fail(kErrOutOfMemory);
  st.MovieBlock = movie_block;
  m = PlaceRecord(movie_block, 256);
  std::memcpy(static_cast<void*>(m), image, kMovieRecordSize);
  st.Record = m;
  st.Io = &m->Io;
  m->Io.Movie = ToHandle(m);
  m->MemoryTotal = RoundUp32(kMovieBlockBase) + sub_total;
  for (uint32_t i = 0; i < kStatRingCount; ++i) m->StatRings[i][0] = 0;
  // The track records start empty: their driver fields and operations are filled per track.
  std::memset(m->SoundTracks, 0, sizeof(VexoSoundTrack) * std::max(1u, track_request_count));
  std::memset(m->OpenedTracks, 0, 4ull * std::max(1u, track_request_count));

  // 10. Extra header block, track table and frame index.
  const uint8_t* raw_index = nullptr;
  if (st.FromMemory) {
    const uint8_t* p = memory_image + kHeaderSize;
    m->ExtraHeader = extra_size ? const_cast<uint8_t*>(p) : nullptr;
    m->ExtraHeaderSize = extra_size;
    p += extra_size;
    if (track_count) {
      std::memcpy(memory_tracks, p, 12ull * track_count);
      AttachTrackTable(m, memory_tracks);
    }
    raw_index = p + 12ull * track_count;
  } else {
    m->ExtraHeaderSize = extra_size;
    if (extra_size) m->Io.HeaderRead(&m->Io, kCurrentPosition, m->ExtraHeader, extra_size);
    uintptr_t tail = reinterpret_cast<uintptr_t>(header_tail);
    uint8_t* table = header_tail + ((44 + 128 - (tail % 128)) % 128);
    const uint64_t table_bytes = TrackTableAndIndexSize(track_count, capacity);
    m->Io.HeaderRead(&m->Io, kCurrentPosition, table, table_bytes);
    if (m->Io.ReadError) return st.Fail(kErrReadingHeader);
    AttachTrackTable(m, reinterpret_cast<uint32_t*>(table));
    raw_index = table + 12ull * track_count;
    uintptr_t offsets = (reinterpret_cast<uintptr_t>(raw_index) + 7) & ~uintptr_t(7);
    m->FrameOffsets = reinterpret_cast<uint64_t*>(offsets);
  }

  // 11-12. Colour matrix and slices.
  SetupColourMatrix(m);
  SplitSlices(m->RevisionMarker, m->OpenFlagWord, m->FrameWidth, m->FrameHeight, &m->Slices);

  // 13. Frame index, 4 GiB carries, peak second. A packet must also lie inside the movie's data:
  // the ring, the preload block and a memory image all end there.
  // A 4 GiB carry stands for a packet that crosses a 4 GiB boundary, so that packet too must stay
  // within the largest frame size; an index whose offsets merely step back is damaged.
  if (!SetupFrameIndex(m, raw_index)) return st.Fail(kBadFrameSizeMessage);
  for (uint32_t i = 0; i < m->FrameCount; ++i) {
    if ((m->FrameOffsets[i + 1] & ~3ull) - (m->FrameOffsets[i] & ~3ull) > kMaxFramePacketSize) {
      return st.Fail(kBadFrameSizeMessage);
    }
  }
  const uint64_t first_frame = m->FrameOffsets[0] & ~3ull;
  const uint64_t data_end = m->FrameOffsets[m->FrameCount] & ~3ull;
  if (data_end > m->FileEnd + 8 || first_frame > data_end) return st.Fail(kBadFrameSizeMessage);
  // A memory image has no length but the header's 32-bit size field, so it is smaller than
  // 4 GiB: an index that carries past 4 GiB there points outside the image.
  if (st.FromMemory && m->FileEnd != header.FileSize) return st.Fail(kBadFrameSizeMessage);

  // 14. Frame buffers.
  if (!(m->OpenFlagWord & VEXO_OPEN_NO_FRAME_BUFFERS)) {
    VexoFrameBufferSet set;
    VexoGetFrameBuffersInfo(ToHandle(m), &set);
    if (!VexoAllocateFrameBuffers(ToHandle(m), &set, 0)) return st.Fail(kErrOutOfMemory);
    if (m->FrameBufferBlock) {
      std::memcpy(m->FrameBufferBlock, &set, sizeof(set));
      m->FrameBufferSet = reinterpret_cast<VexoFrameBufferSet*>(m->FrameBufferBlock);
    }
  }

  // 15. Read-buffer size and simulated speed.
  uint64_t ring_request = m->PeakSecondSize;
  if ((flags & VEXO_OPEN_IO_SIZE) && opt.ReadBufferSize != 0 && opt.ReadBufferSize != ~0ull) {
    ring_request = opt.ReadBufferSize;
  }
  m->SimulatedRate = 0;
  if ((flags & VEXO_OPEN_SIMULATE) && opt.SimulatedRate != 0 && opt.SimulatedRate != 0xFFFFFFFFu) {
    m->SimulatedRate = opt.SimulatedRate;
  }

  // 16. Where the frame data lives.
  m->Io.DataEnd = kNoDataEnd;
  if (st.FromMemory) {
    SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
    m->ResidentData = const_cast<uint8_t*>(memory_image) + first_frame;
  } else {
    uint64_t ring_bytes = m->Io.BufferSize ? m->Io.BufferSize(&m->Io, ring_request) : ring_request;
    if (ring_bytes + kWholeRingMargin >= m->FileEnd) {
      // Keep the whole movie: size the ring so that it still holds it after alignment.
      ring_bytes = m->Io.BufferSize ? m->Io.BufferSize(&m->Io, m->FileEnd + 16) : m->FileEnd + 16;
    }
    m->ReadBufferSize = ring_bytes;
    if (m->OpenFlagWord & VEXO_OPEN_PRELOAD) {
      const uint64_t data_bytes = m->FileEnd + 8 - first_frame;
      const uint64_t size = m->FileEnd - first_frame + kResidentSlack;
      st.Preload = static_cast<uint8_t*>(RawAlloc(size));
      if (!st.Preload) return st.Fail(kErrOutOfMemory);
      m->MemoryTotal += RoundUp32(size);
      SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
      if (m->Io.Setup) m->Io.Setup(&m->Io, nullptr, 0, m->FileEnd + 8, m->SimulatedRate);
      uint64_t got = m->Io.HeaderRead ? m->Io.HeaderRead(&m->Io, first_frame, st.Preload, data_bytes) : 0;
      got = std::min(got, data_bytes);
      // Frames that reach data the file did not deliver fail to read (see the data end); the
      // margin after the data read is cleared so that decoders reading ahead see zeros.
      std::memset(st.Preload + got, 0, std::min<uint64_t>(size - got, 4096));
      m->Io.DataEnd = got < data_bytes ? first_frame + got : kNoDataEnd;
      m->Io.ReadError = 0;
      st.CloseIo();
      m->ResidentData = st.Preload;
    } else {
      const uint64_t packet_bytes = uint64_t(m->MaxPacketSize) + kPacketBufferSlack;
      st.ReadBlock = static_cast<uint8_t*>(RawAlloc(ring_bytes + packet_bytes));
      if (!st.ReadBlock) return st.Fail(kErrOutOfMemory);
      m->MemoryTotal += RoundUp32(ring_bytes + packet_bytes);
      m->ReadBufferBlock = st.ReadBlock;
      m->FramePacketBuffer = st.ReadBlock + ring_bytes;
      if (m->Io.Setup) m->Io.Setup(&m->Io, st.ReadBlock, ring_bytes, m->FileEnd + 8, m->SimulatedRate);
    }
  }

  // 17. Frame state.
  m->CurrentFrame = kOpening;
  m->TwoFrameTime = m->FileFrameRate ? uint32_t(2000ull * m->FileFrameRateDivisor / m->FileFrameRate) : 2000;
  m->VideoEnabled = 1;
  m->OpenTime = Now32() - open_start;
  m->SoundTracks[0].Speed = 0x10000;
  m->CopyStart = 0xFFFFFFFFu;

  // 18-19. Sound tracks: no sound output can be installed in this build, so a movie with audio
  // tracks plays without sound (the track list still resets, see TrackSettingReset).
  m->OpenedTrackCount = 0;
  m->SoundEnabled = 0;

  // 20. I/O hooks.
  InstallIoHooks(m);

  // 21-22. The frame lock, then the background reader. The frame lock exists before the record
  // can be seen in the handle list by the reader thread.
  if (!LockCreate(&m->FrameLock)) std::abort();
  if (!(m->OpenFlagWord & VEXO_OPEN_NO_THREAD_IO) && !m->ResidentData) {
    if (!LockCreate(&m->MovieIoLock)) {
      SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
    } else {
      bool started;
      {
        LockGuard guard(&g.IoGlobalLock);
        started = ReaderThreadAddUser();
      }
      if (!started) {
        LockDestroy(&m->MovieIoLock);
        SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
      }
    }
    if (!(m->OpenFlagWord & VEXO_OPEN_NO_THREAD_IO)) LinkIntoHandleList(m);
  }

  // 23. Current movie of the reader; fill the ring now when nobody else will.
  if (!st.FromMemory) {
    LockGuard guard(&g.ListLock);
    g.CurrentIoMovie = m;
  }
  if (!m->ResidentData) {
    if ((m->OpenFlagWord & VEXO_OPEN_NO_THREAD_IO) && !(m->OpenFlagWord & VEXO_OPEN_NO_IO_FILL) && m->Io.Idle) {
      while (m->Io.Idle(&m->Io) != 0) {
      }
    }
    ReaderThreadSignal();
  }

  // 24. Frame 1.
  std::atomic_ref<uint64_t>(m->ReadEnd).store(0xF0000000u, std::memory_order_release);
  MoveToFrame(m, 1);

  // 25. Serial.
  m->Serial = AtomicAdd(&g.OpenCounter, 1u);
  return ToHandle(m);
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API HVEXO VexoOpenWithOptions(const char* name, const VexoOpenOptions* options, uint32_t flags) {
  return OpenMovie(name, options, flags);
}

VEXO_API HVEXO VexoOpen(const char* name, uint32_t flags) {
  PreOpenSettings& s = G().Settings;
  VexoOpenOptions options{};
  options.StartOffset = s.FileOffset;
  options.ReadBufferSize = s.IoSize;
  options.RateOverride = s.FrameRate;
  options.RateOverrideDivisor = s.FrameRateDivisor;
  options.SimulatedRate = s.Simulate;
  options.TrackListCount = s.TrackCount;
  uint32_t ids[kMaxSoundTrackIds];
  std::memcpy(ids, s.TrackIds, sizeof(ids));
  options.TrackList = ids;
  options.ReaderOpen = s.IoOpen;
  s.FileOffset = 0;
  s.IoSize = ~0ull;
  s.FrameRate = 0xFFFFFFFFu;
  s.Simulate = 0xFFFFFFFFu;
  s.IoOpen = nullptr;
  return OpenMovie(name, &options, flags);
}

}  // extern "C"
