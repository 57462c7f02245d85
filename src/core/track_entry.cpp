// Track pull: a game decodes an audio track of the current frame itself instead of letting the
// sound output play it. One allocation holds the track record and its decoder. The movie keeps
// a list of its open track handles (under the list lock): its close cuts them off, so a handle
// that outlives its movie decodes nothing instead of reading freed memory.

#include "audio/audio_decoder.h"
#include "core/globals.h"
#include "core/movie.h"
#include "core/movie_io.h"
#include "core/track_pull.h"
#include "runtime/lock.h"
#include "runtime/atomic.h"
#include "runtime/load_le.h"
#include "runtime/memory.h"
#include "vexo.h"

// The record behind HVEXOTRACK; the game may read the first three fields.
struct VexoTrackHandle {
  uint32_t SampleRate;
  uint32_t Channels;
  uint32_t BufferSize;  // max size rounded up to 4, plus 8192, plus one sixteenth of a block
  HVEXO Movie;                 // null once the movie has been closed
  vexo::AudioDecoder* Decoder;
  uint32_t TrackIndex;
  uint64_t Bytes;              // the allocation, counted in the movie's memory total
  VexoTrackHandle* Next;       // the movie's list of open track handles
};

namespace vexo {
namespace {

constexpr uint32_t kRecordBytes = (sizeof(VexoTrackHandle) + 31u) & ~31u;

// End of the readable bytes after the current packet when they are fewer than the decoder's
// slack: the last packet of a game's memory image has nothing after it. Null otherwise.
const uint8_t* ReadableEnd(const Movie* m) {
  if (!(m->OpenFlagWord & VEXO_OPEN_FROM_MEMORY) || !m->FrameOffsets || !m->ResidentData)
    return nullptr;
  const uint64_t first = m->FrameOffsets[0] & ~3ull, last = m->FrameOffsets[m->FrameCount] & ~3ull;
  return last >= first ? m->ResidentData + (last - first) : nullptr;
}

}  // namespace

void DetachPulledTracks(Movie* movie) {
  LockGuard guard(&G().ListLock);
  for (VexoTrackHandle* t = movie->PulledTracks; t; t = t->Next) AtomicStore(&t->Movie, HVEXO(nullptr));
  movie->PulledTracks = nullptr;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API HVEXOTRACK VexoOpenTrack(HVEXO handle, uint32_t index) {
  Movie* m = ToMovie(handle);
  if (!m || index >= m->TrackCount || !m->TrackFormats) return nullptr;
  const uint32_t format = m->TrackFormats[index];
  if (!AudioTrackDecodable(format)) return nullptr;
  const uint32_t rate = AudioTrackRate(format), channels = AudioTrackChannels(format);
  const uint32_t decoder_bytes = AudioDecoderMemSize(rate, channels);
  if (decoder_bytes == 0) return nullptr;
  const uint64_t total = uint64_t(kRecordBytes) + decoder_bytes;
  if (!EnsureGlobalLocks()) return nullptr;
  auto* block = static_cast<uint8_t*>(RawAlloc(total));
  if (!block) return nullptr;

  AudioDecoder* decoder =
      AudioDecoderInit(block + kRecordBytes, rate, channels, AudioDecoderModeFor(format, m->OpenFlagWord));
  if (!decoder) {
    RawFree(block);
    return nullptr;
  }
  auto* track = reinterpret_cast<VexoTrackHandle*>(block);
  const uint32_t max_size = m->TrackMaxSizes ? m->TrackMaxSizes[index] : 0;
  track->SampleRate = rate;
  track->Channels = channels;
  track->BufferSize = ((max_size + 3u) & ~3u) + 8192u + decoder->BlockBytes / 16;
  track->Movie = handle;
  track->Decoder = decoder;
  track->TrackIndex = index;
  track->Bytes = total;
  LockGuard guard(&G().ListLock);
  track->Next = m->PulledTracks;
  m->PulledTracks = track;
  AtomicAdd(&m->MemoryTotal, int64_t(total));
  return track;
}

VEXO_API uint32_t VexoGetTrackData(HVEXOTRACK track, void* dest, uint32_t size) {
  if (!track || !dest) return 0;
  Movie* m = ToMovie(AtomicLoad(&track->Movie));
  if (!m) return 0;  // the movie has been closed
  PerformPendingRead(m);
  if (AtomicLoad(&m->ReadFailed) || !m->FrameData) return 0;

  // Find the track's payload in the current frame packet; every size is checked against it.
  const uint8_t* pos = m->FrameData;
  const uint8_t* const packet_end = m->FrameData + m->FrameSize;
  const uint8_t* payload = nullptr;
  uint32_t payload_size = 0;
  for (uint32_t t = 0; t < m->TrackCount; ++t) {
    if (packet_end - pos < 4) return 0;
    const uint32_t p = LoadLe32(pos);
    pos += 4;
    if (uint64_t(packet_end - pos) < p) return 0;
    if (t == track->TrackIndex && p != 0) {
      payload = pos;
      payload_size = p;
      break;
    }
    pos += p;
  }
  if (!payload || payload_size < 4) return 0;

  // The decoded byte count is used as stored.
  uint32_t remaining = LoadLe32(payload);
  if (remaining == 0) return 0;
  const uint8_t* const payload_end = payload + payload_size;
  const uint8_t* const readable_end = ReadableEnd(m);
  auto* out_bytes = static_cast<uint8_t*>(dest);
  AudioInCursor in{payload + 4, payload_end};
  uint32_t total = 0;
  while (remaining) {  // a full destination gets one block with no room, which ends the loop
    AudioOutCursor out{out_bytes + total, out_bytes + total, out_bytes + size, size - total, 0};
    if (readable_end)
      AudioDecodeBlockWithin(track->Decoder, &out, &in, readable_end);
    else
      AudioDecodeBlock(track->Decoder, &out, &in);
    const uint32_t w = out.Room < remaining ? out.Room : remaining;
    if (w == 0) break;
    total += w;
    remaining -= w;
  }
  return total;
}

VEXO_API void VexoCloseTrack(HVEXOTRACK track) {
  if (!track) return;
  if (Movie* m = ToMovie(AtomicLoad(&track->Movie))) {
    LockGuard guard(&G().ListLock);
    VexoTrackHandle** link = &m->PulledTracks;
    while (*link && *link != track) link = &(*link)->Next;
    if (*link) *link = track->Next;
    AtomicAdd(&m->MemoryTotal, -int64_t(track->Bytes));
  }
  RawFree(track);
}

}  // extern "C"
