// Opening a movie, step by step: the header (read through the I/O layer or taken from a memory
// image), one allocation for the record and its buffers, the track table and frame index, the
// video decoder's set-up, frame buffers, the read ring (or the data in memory), sound tracks,
// the background reader, and the first frame. Each step is a function of its own; a failing
// step stores the error text and undoes what the open has made so far.
#include <algorithm>
#include <cstring>

#include "core/container.h"
#include "core/globals.h"
#include "core/movie_io.h"
#include "core/open_context.h"
#include "core/playback.h"
#include "core/sound.h"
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

// Resets the pre-open track list on every exit of the open, so it never leaks into the next one.
struct TrackSettingReset {
  ~TrackSettingReset() {
    PreOpenSettings& s = ThreadSettings();
    s.TrackCount = 1;
    s.TrackIds[0] = 0;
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

// Moves the record image into its place in `block`; from here on the steps work on the record.
void MoveRecordInto(OpenContext& ctx, uint8_t* block, uint64_t lead) {
  ctx.MovieBlock = block;
  Movie* record = PlaceRecord(block, lead);
  std::memcpy(static_cast<void*>(record), ctx.M, kMovieRecordSize);
  ctx.Record = record;
  ctx.M = record;
  ctx.Io = &record->Io;
  record->Io.Movie = ToHandle(record);
}

void LinkIntoHandleList(Movie* movie) {
  Globals& g = G();
  LockGuard guard(&g.ListLock);
  if (movie->InHandleList) return;
  movie->Next = g.HandleList;
  // The sound step reads the head without the list lock (is any movie open?).
  AtomicStore(&g.HandleList, movie);
  movie->InHandleList = 1;
}

// The library-wide locks, the requested audio tracks, the record image and the I/O record it
// starts with.
bool BeginOpen(OpenContext& ctx) {
  ctx.StartTime = Now32();
  ThreadErrorText()[0] = 0;
  if (!EnsureGlobalLocks()) return ctx.Fail(kErrOutOfMemory);
  static const uint32_t kDefaultTrack = 0;
  ctx.TrackRequestCount = 1;
  ctx.TrackRequest = &kDefaultTrack;
  if (ctx.Flags & VEXO_OPEN_TRACK_LIST) {
    ctx.TrackRequestCount = ctx.Options->TrackListCount;
    ctx.TrackRequest = ctx.Options->TrackList;
    if (!ctx.TrackRequest) ctx.TrackRequestCount = 0;
  }
  ctx.FromMemory = (ctx.Flags & VEXO_OPEN_FROM_MEMORY) != 0;
  ctx.MemoryImage = reinterpret_cast<const uint8_t*>(ctx.Name);
  ctx.Io = &ctx.M->Io;
  return true;
}

// The 44 header bytes: copied from a memory image, or read through the I/O open function.
bool ReadHeaderBytes(OpenContext& ctx, uint8_t* header_bytes, bool* complete) {
  *complete = true;
  if (ctx.FromMemory) {
    if (!ctx.MemoryImage) return ctx.Fail("Not a Vexo file.");
    std::memcpy(header_bytes, ctx.MemoryImage, kHeaderSize);
    return true;
  }
  Globals& g = G();
  InstallIoBasics(ctx.Io);
  ctx.Io->Movie = ToHandle(ctx.M);
  if (ctx.Flags & VEXO_OPEN_FILE_OFFSET) {
    ctx.M->StartOffset = ctx.Options->StartOffset;
    ctx.Io->FileOffset = ctx.Options->StartOffset;
  }
  VexoIOOpenFunction* open_function = DefaultReaderOpen;
  if ((ctx.Flags & VEXO_OPEN_IO_FUNCTION) && ctx.Options->ReaderOpen) open_function = ctx.Options->ReaderOpen;
  ctx.DefaultReader = open_function == DefaultReaderOpen;
  uint32_t opened;
  {
    LockGuard guard(&g.IoGlobalLock);
    opened = open_function(ctx.Io, ctx.Name, ctx.Flags);
  }
  if (!opened) return ctx.Fail(ThreadErrorText()[0] == 0 ? kErrOpening : nullptr);
  ctx.IoOpen = true;
  uint64_t got = ctx.Io->HeaderRead ? ctx.Io->HeaderRead(ctx.Io, 0, header_bytes, kHeaderSize) : 0;
  *complete = got == kHeaderSize && !ctx.Io->ReadError;
  return true;
}

// Header checks, effective flags, the extra block size and the record fields from the header.
bool CheckHeaderAndFillRecord(OpenContext& ctx, const uint8_t* header_bytes, bool complete) {
  ctx.Header = ParseHeader(header_bytes);
  HeaderStatus status = CheckHeader(&ctx.Header, complete);
  if (status != HeaderStatus::kOk) return ctx.Fail(HeaderStatusMessage(status));
  const ContainerHeader& header = ctx.Header;
  ctx.Effective = EffectiveOpenFlags(ctx.Flags, header.HeaderFlags, header.Magic);
  ctx.ExtraSize = ExtraHeaderBlockSize(header.Magic, header.HeaderFlags);
  uint32_t rate_override = 0xFFFFFFFFu, rate_divisor = 1;
  if (ctx.Effective & VEXO_OPEN_FRAME_RATE) {
    rate_override = ctx.Options->RateOverride;
    rate_divisor = ctx.Options->RateOverrideDivisor;
  }
  FillMovieFromHeader(ctx.M, header, ctx.Effective, rate_override, rate_divisor);
  // A memory image holds exactly the bytes its header states: the extra block, the track table
  // and the index must lie inside them before anything is read from there.
  if (ctx.FromMemory && kHeaderSize + ctx.ExtraSize + TrackTableAndIndexSize(ctx.M->TrackCount, ctx.M->IndexCapacity) >
                            uint64_t(header.FileSize) + 8) {
    return ctx.Fail(kErrReadingHeader);
  }
  return true;
}

// What the file really holds from the movie's start, when the reader knows it; sizes taken from
// the header are bounded by it before anything is allocated for them.
uint64_t AvailableFileBytes(const OpenContext& ctx) {
  return !ctx.FromMemory && ctx.DefaultReader ? ReaderFileBytes(ctx.Io) : kUnknownSize;
}

// Load only: the whole file in one block with the record, nothing else.
bool OpenLoadOnly(OpenContext& ctx) {
  const uint64_t file_bytes = uint64_t(ctx.Header.FileSize) + 8;
  // A file shorter than its header says cannot be loaded whole: refused before the allocation.
  if (file_bytes > AvailableFileBytes(ctx)) return ctx.Fail(kErrReadingHeader);
  const uint64_t size = uint64_t(ctx.Header.FileSize) + kLoadOnlySlack;
  auto* raw = static_cast<uint8_t*>(RawAlloc(size));
  if (!raw) return ctx.Fail(kErrOutOfMemory);
  MoveRecordInto(ctx, raw, 1280);
  Movie* record = ctx.M;
  SetOpenFlags(record, VEXO_OPEN_NO_THREAD_IO | VEXO_OPEN_PRELOAD);
  uintptr_t resident = (reinterpret_cast<uintptr_t>(record) + 1783) & ~uintptr_t(15);
  record->ResidentData = reinterpret_cast<uint8_t*>(resident);
  record->MemoryTotal = RoundUp32(size);
  if (ctx.FromMemory) {
    std::memcpy(record->ResidentData, ctx.MemoryImage, file_bytes);
    return true;
  }
  if (record->Io.Setup) record->Io.Setup(&record->Io, nullptr, 0, file_bytes, 0);
  uint64_t got = record->Io.HeaderRead ? record->Io.HeaderRead(&record->Io, 0, record->ResidentData, file_bytes) : 0;
  // A short load is reported rather than handing back a record with missing data.
  if (got != file_bytes || record->Io.ReadError) return ctx.Fail(kErrReadingHeader);
  ctx.CloseIo();
  return true;
}

// Collects the sub-buffers, makes the movie block and moves the record into it.
bool AllocateMovieBlock(OpenContext& ctx) {
  Movie* m = ctx.M;
  auto* block = ctx.Block.get();
  const uint32_t tracks = std::max(1u, ctx.TrackRequestCount);
  for (uint32_t i = 0; i < kStatRingCount; ++i) BlockAdd(block, &m->StatRings[i], 4ull * m->RingSize);
  CollectVideoDecoderBuffers(ctx);
  BlockAdd(block, &m->SoundTracks, uint64_t(sizeof(VexoSoundTrack)) * tracks);
  BlockAdd(block, &m->OpenedTracks, 4ull * tracks);
  const uint32_t track_count = m->TrackCount, capacity = m->IndexCapacity;
  if (!ctx.FromMemory) {
    if (ctx.ExtraSize) BlockAdd(block, &m->ExtraHeader, ctx.ExtraSize);
    BlockAdd(block, &ctx.HeaderTail, 8ull * capacity + 12ull * track_count + 264);
  } else {
    BlockAdd(block, &m->FrameOffsets, 8ull * capacity + 16);
    // The track table is copied out of the image so that it is read as aligned words.
    if (track_count) {
      BlockAdd(block, &ctx.MemoryTracks, 12ull * track_count);
      BlockAdd(block, &m->FramePacketBuffer, MemoryAudioScratchBytes(ctx.Header.MaxPacketSize));
    }
  }
  const uint64_t sub_total = BlockTotal(block);
  auto* movie_block = static_cast<uint8_t*>(BlockAllocate(block, kMovieBlockBase));
  if (!movie_block) return ctx.Fail(kErrOutOfMemory);
  MoveRecordInto(ctx, movie_block, 256);
  m = ctx.M;
  m->MemoryTotal = RoundUp32(kMovieBlockBase) + sub_total;
  for (uint32_t i = 0; i < kStatRingCount; ++i) m->StatRings[i][0] = 0;
  // The track records start empty: their driver fields and operations are filled per track.
  std::memset(m->SoundTracks, 0, sizeof(VexoSoundTrack) * tracks);
  std::memset(m->OpenedTracks, 0, 4ull * tracks);
  return true;
}

// The extra header block, the track table and where the stored frame index lies.
bool ReadTrackTableAndIndex(OpenContext& ctx) {
  Movie* m = ctx.M;
  const uint32_t track_count = m->TrackCount;
  if (ctx.FromMemory) {
    const uint8_t* p = ctx.MemoryImage + kHeaderSize;
    m->ExtraHeader = ctx.ExtraSize ? const_cast<uint8_t*>(p) : nullptr;
    m->ExtraHeaderSize = ctx.ExtraSize;
    p += ctx.ExtraSize;
    if (track_count) {
      std::memcpy(ctx.MemoryTracks, p, 12ull * track_count);
      AttachTrackTable(m, ctx.MemoryTracks);
    }
    ctx.RawIndex = p + 12ull * track_count;
    return true;
  }
  m->ExtraHeaderSize = ctx.ExtraSize;
  if (ctx.ExtraSize) m->Io.HeaderRead(&m->Io, kCurrentPosition, m->ExtraHeader, ctx.ExtraSize);
  uintptr_t tail = reinterpret_cast<uintptr_t>(ctx.HeaderTail);
  uint8_t* table = ctx.HeaderTail + ((44 + 128 - (tail % 128)) % 128);
  const uint64_t table_bytes = TrackTableAndIndexSize(track_count, m->IndexCapacity);
  m->Io.HeaderRead(&m->Io, kCurrentPosition, table, table_bytes);
  if (m->Io.ReadError) return ctx.Fail(kErrReadingHeader);
  AttachTrackTable(m, reinterpret_cast<uint32_t*>(table));
  ctx.RawIndex = table + 12ull * track_count;
  uintptr_t offsets = (reinterpret_cast<uintptr_t>(ctx.RawIndex) + 7) & ~uintptr_t(7);
  m->FrameOffsets = reinterpret_cast<uint64_t*>(offsets);
  return true;
}

// Frame index, 4 GiB carries, peak second. A packet must also lie inside the movie's data: the
// ring, the preload block and a memory image all end there.
bool CheckFrameIndex(OpenContext& ctx) {
  Movie* m = ctx.M;
  // A 4 GiB carry stands for a packet that crosses a 4 GiB boundary, so that packet too must stay
  // within the largest frame size; an index whose offsets merely step back is damaged.
  if (!SetupFrameIndex(m, ctx.RawIndex)) return ctx.Fail(kBadFrameSizeMessage);
  for (uint32_t i = 0; i < m->FrameCount; ++i) {
    if ((m->FrameOffsets[i + 1] & ~3ull) - (m->FrameOffsets[i] & ~3ull) > kMaxFramePacketSize) {
      return ctx.Fail(kBadFrameSizeMessage);
    }
  }
  ctx.FirstFrame = m->FrameOffsets[0] & ~3ull;
  const uint64_t data_end = m->FrameOffsets[m->FrameCount] & ~3ull;
  if (data_end > m->FileEnd + 8 || ctx.FirstFrame > data_end) return ctx.Fail(kBadFrameSizeMessage);
  // A memory image has no length but the header's 32-bit size field, so it is smaller than
  // 4 GiB: an index that carries past 4 GiB there points outside the image.
  if (ctx.FromMemory && m->FileEnd != ctx.Header.FileSize) return ctx.Fail(kBadFrameSizeMessage);
  if (ctx.DefaultReader) ReaderSetDataStart(&m->Io, m->FrameOffsets[0] & ~1ull);
  return true;
}

// The library's own frame buffers, unless the game registers its own.
bool SetupFrameBuffers(OpenContext& ctx) {
  Movie* m = ctx.M;
  if (m->OpenFlagWord & VEXO_OPEN_NO_FRAME_BUFFERS) return true;
  VexoFrameBufferSet set;
  VexoGetFrameBuffersInfo(ToHandle(m), &set);
  if (!VexoAllocateFrameBuffers(ToHandle(m), &set, 0)) return ctx.Fail(kErrOutOfMemory);
  if (m->FrameBufferBlock) {
    std::memcpy(m->FrameBufferBlock, &set, sizeof(set));
    m->FrameBufferSet = reinterpret_cast<VexoFrameBufferSet*>(m->FrameBufferBlock);
  }
  return true;
}

// Preload: every packet read into one block now; the file is closed afterwards.
bool PreloadFrameData(OpenContext& ctx) {
  Movie* m = ctx.M;
  const uint64_t claimed_bytes = m->FileEnd + 8 - ctx.FirstFrame;
  // The header's file size may claim more than the file holds: allocate and read only what is
  // there (frames past it fail to read, see the data end).
  const uint64_t available = AvailableFileBytes(ctx);
  const uint64_t held = available == kUnknownSize ? claimed_bytes
                        : available > ctx.FirstFrame ? available - ctx.FirstFrame : 0;
  const uint64_t data_bytes = std::min(claimed_bytes, held);
  const uint64_t size = data_bytes + kResidentSlack;
  ctx.Preload = static_cast<uint8_t*>(RawAlloc(size));
  if (!ctx.Preload) return ctx.Fail(kErrOutOfMemory);
  m->MemoryTotal += RoundUp32(size);
  SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
  if (m->Io.Setup) m->Io.Setup(&m->Io, nullptr, 0, m->FileEnd + 8, m->SimulatedRate);
  uint64_t got = m->Io.HeaderRead ? m->Io.HeaderRead(&m->Io, ctx.FirstFrame, ctx.Preload, data_bytes) : 0;
  got = std::min(got, data_bytes);
  // Frames that reach data the file did not deliver fail to read (see the data end); the margin
  // after the data read is cleared so that decoders reading ahead see zeros.
  std::memset(ctx.Preload + got, 0, std::min<uint64_t>(size - got, 4096));
  m->Io.DataEnd = got < claimed_bytes ? ctx.FirstFrame + got : kNoDataEnd;
  m->Io.ReadError = 0;
  ctx.CloseIo();
  m->ResidentData = ctx.Preload;
  return true;
}

// Where the frame data lives: the memory image, a preload block, or the read ring with the
// frame-packet buffer behind it.
bool SetupFrameData(OpenContext& ctx) {
  Movie* m = ctx.M;
  const VexoOpenOptions& opt = *ctx.Options;
  uint64_t ring_request = m->PeakSecondSize;
  if ((ctx.Flags & VEXO_OPEN_IO_SIZE) && opt.ReadBufferSize != 0 && opt.ReadBufferSize != ~0ull) {
    ring_request = opt.ReadBufferSize;
  }
  m->SimulatedRate = 0;
  if ((ctx.Flags & VEXO_OPEN_SIMULATE) && opt.SimulatedRate != 0 && opt.SimulatedRate != 0xFFFFFFFFu) {
    m->SimulatedRate = opt.SimulatedRate;
  }
  m->Io.DataEnd = kNoDataEnd;
  if (ctx.FromMemory) {
    SetOpenFlags(m, VEXO_OPEN_NO_THREAD_IO);
    m->ResidentData = const_cast<uint8_t*>(ctx.MemoryImage) + ctx.FirstFrame;
    return true;
  }
  // The header's file size, the largest packet and the peak second (from the index) may claim
  // far more than a damaged file holds: the ring and the packet buffer never need more than that.
  uint64_t file_end = m->FileEnd;
  if (const uint64_t available = AvailableFileBytes(ctx); available != kUnknownSize) {
    file_end = std::min(file_end, available >= 8 ? available - 8 : 0);
    ring_request = std::min(ring_request, file_end + 16);
    m->MaxPacketSize = uint32_t(std::min<uint64_t>(m->MaxPacketSize, file_end + 8));
  }
  uint64_t ring_bytes = m->Io.BufferSize ? m->Io.BufferSize(&m->Io, ring_request) : ring_request;
  if (ring_bytes + kWholeRingMargin >= file_end) {
    // Keep the whole movie: size the ring so that it still holds it after alignment.
    ring_bytes = m->Io.BufferSize ? m->Io.BufferSize(&m->Io, file_end + 16) : file_end + 16;
  }
  m->ReadBufferSize = ring_bytes;
  if (m->OpenFlagWord & VEXO_OPEN_PRELOAD) return PreloadFrameData(ctx);
  const uint64_t packet_bytes = uint64_t(m->MaxPacketSize) + kPacketBufferSlack;
  ctx.ReadBlock = static_cast<uint8_t*>(RawAlloc(ring_bytes + packet_bytes));
  if (!ctx.ReadBlock) return ctx.Fail(kErrOutOfMemory);
  m->MemoryTotal += RoundUp32(ring_bytes + packet_bytes);
  m->ReadBufferBlock = ctx.ReadBlock;
  m->FramePacketBuffer = ctx.ReadBlock + ring_bytes;
  if (m->Io.Setup) m->Io.Setup(&m->Io, ctx.ReadBlock, ring_bytes, file_end + 8, m->SimulatedRate);
  return true;
}

// Frame numbers, timing and the clock's starting values.
void InitFrameState(OpenContext& ctx) {
  Movie* m = ctx.M;
  m->CurrentFrame = kOpening;
  m->TwoFrameTime = m->FileFrameRate ? uint32_t(2000ull * m->FileFrameRateDivisor / m->FileFrameRate) : 2000;
  m->VideoEnabled = 1;
  m->OpenTime = Now32() - ctx.StartTime;
  m->SoundTracks[0].Speed = 0x10000;
  m->CopyStart = 0xFFFFFFFFu;
}

// The I/O hooks, the frame lock, the background reader, and a first fill of the ring.
bool StartReading(OpenContext& ctx) {
  Globals& g = G();
  Movie* m = ctx.M;
  InstallIoHooks(m);
  // The frame lock exists before the record can be seen in the handle list by the reader thread.
  if (!LockCreate(&m->FrameLock)) return ctx.Fail(kErrOutOfMemory);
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
  // The sound thread finds the movie in the handle list, once its frame lock exists.
  if (ctx.SoundThread) LinkIntoHandleList(m);
  // The new movie becomes the reader's current one; the ring is filled now when nobody else will.
  if (!ctx.FromMemory) {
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
  return true;
}

// Frame 1 (the sound thread is woken to serve it) and the movie's serial number.
void PositionOnFirstFrame(OpenContext& ctx) {
  Movie* m = ctx.M;
  AtomicStore(&m->ReadEnd, uint64_t(0xF0000000u));
  MoveToFrame(m, 1);
  if (ctx.SoundThread && m->SoundTracks[0].ThreadingMode <= 0) SoundThreadSignal();
  m->Serial = AtomicAdd(&G().OpenCounter, 1u);
}

}  // namespace

void OpenContext::CloseIo() {
  if (!IoOpen) return;
  IoOpen = false;
  if (Io->Close) {
    LockGuard guard(&G().IoGlobalLock);
    Io->Close(Io);
  }
}

bool OpenContext::Fail(const char* message) {
  if (message) SetErrorText(message);
  if (SoundStep) UndoOpenSoundTracks(M);
  if (Record && Record->FrameBufferBlock) RawFree(Record->FrameBufferBlock);
  RawFree(ReadBlock);
  RawFree(Preload);
  if (!FromMemory) CloseIo();
  if (MovieBlock) RawFree(MovieBlock);
  return false;
}

HVEXO OpenMovie(const char* name, const VexoOpenOptions* options, uint32_t flags) {
  TrackSettingReset reset_track_setting;
  const VexoOpenOptions none{0, ~0ull, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0, nullptr, nullptr};
  OpenContext ctx;
  ctx.Name = name;
  ctx.Options = options ? options : &none;
  ctx.Flags = flags;

  if (!BeginOpen(ctx)) return nullptr;
  uint8_t header_bytes[kHeaderSize] = {};
  bool header_complete = true;
  if (!ReadHeaderBytes(ctx, header_bytes, &header_complete)) return nullptr;
  if (!CheckHeaderAndFillRecord(ctx, header_bytes, header_complete)) return nullptr;
  if (ctx.Effective & VEXO_OPEN_LOAD_ONLY) return OpenLoadOnly(ctx) ? ToHandle(ctx.M) : nullptr;
  if (!AllocateMovieBlock(ctx)) return nullptr;
  if (!ReadTrackTableAndIndex(ctx)) return nullptr;
  if (!SetupVideoDecoder(ctx)) return nullptr;
  if (!CheckFrameIndex(ctx)) return nullptr;
  if (!SetupFrameBuffers(ctx)) return nullptr;
  if (!SetupFrameData(ctx)) return nullptr;
  InitFrameState(ctx);
  if (!OpenSoundTracks(ctx)) return nullptr;
  if (!StartReading(ctx)) return nullptr;
  PositionOnFirstFrame(ctx);
  return ToHandle(ctx.M);
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API HVEXO VexoOpenWithOptions(const char* name, const VexoOpenOptions* options, uint32_t flags) {
  return OpenMovie(name, options, flags);
}

VEXO_API HVEXO VexoOpen(const char* name, uint32_t flags) {
  PreOpenSettings& s = ThreadSettings();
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
