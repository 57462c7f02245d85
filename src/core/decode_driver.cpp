// The frame decode driver: makes sure the current packet is in memory, walks its audio part
// track by track into the sound tracks' sample rings, hands the video part to the decoder of the
// file's generation, and at the end of the frame updates the counters, the statistics rings and
// the frame-buffer rotation.
#include <algorithm>
#include <cstring>

#include "async/async_frames.h"
#include "audio/audio_decoder.h"
#include "core/container.h"
#include "core/decode_observer.h"
#include "core/frame_buffers.h"
#include "core/globals.h"
#include "core/playback.h"
#include "core/skip_decision.h"
#include "core/movie_io.h"
#include "io/reader.h"
#include "runtime/atomic.h"
#include "runtime/clock.h"
#include "runtime/load_le.h"
#include "video2/decoder.h"
#include "video1/decoder.h"
#include "video2/slice_table.h"

namespace vexo {

namespace {


DecodeObserver g_observer = nullptr;

bool TrackOpened(const Movie* m, uint32_t track) {
  for (uint32_t i = 0; i < m->OpenedTrackCount; ++i) {
    if (m->OpenedTracks[i] == track) return true;
  }
  return false;
}
VexoSoundTrack* OpenedTrackRecord(Movie* m, uint32_t track) {
  for (uint32_t i = 0; i < m->OpenedTrackCount; ++i) {
    if (m->OpenedTracks[i] == track) return &m->SoundTracks[i];
  }
  return nullptr;
}

// Decodes one track's payload into its sample ring; keeps at most the decoded byte count that
// the payload announces (rounded down to 16 bytes).
void DecodeTrackPayload(Movie* m, VexoSoundTrack* track, const uint8_t* payload, uint32_t size,
                        const uint8_t* packet_end) {
  auto* decoder = static_cast<AudioDecoder*>(track->Decoder);
  if (!decoder || !track->RingStart || track->RingEnd <= track->RingStart || size < 4) return;
  uint32_t wanted = LoadLe32(payload) & ~15u;
  if (wanted == 0) return;
  const uint8_t* in = payload + 4;
  const uint8_t* track_end = payload + size;
  // (packet_end may move to the scratch copy below.)
  // A memory image has no readable margin after its last packet, and the decoder may read a
  // little past its input: a payload that close to the end of the image is decoded from a copy.
  if ((m->OpenFlagWord & VEXO_OPEN_FROM_MEMORY) && m->FrameOffsets) {
    const uint8_t* image_end =
        m->ResidentData + ((m->FrameOffsets[m->FrameCount] & ~3ull) - (m->FrameOffsets[0] & ~3ull));
    if (uint64_t(image_end - track_end) < kAudioReadSlack) {
      const uint64_t scratch =
          m->TrackMaxSizes ? MemoryAudioScratchBytes(m->MaxPacketSize) : 0;
      if (!m->FramePacketBuffer || uint64_t(size) + kAudioReadSlack > scratch) return;
      std::memcpy(m->FramePacketBuffer, payload, size);
      std::memset(m->FramePacketBuffer + size, 0, kAudioReadSlack);
      in = m->FramePacketBuffer + 4;
      track_end = m->FramePacketBuffer + size;
      packet_end = track_end;
    }
  }
  const uint64_t ring_size = uint64_t(track->RingEnd - track->RingStart);
  while (in < track_end && track_end <= packet_end) {
    uint8_t* write = AtomicLoad(&track->WritePosition);
    uint8_t* read = AtomicLoad(&track->ReadPosition);
    int64_t used = write - read;
    if (used < 0) used += int64_t(ring_size);
    uint64_t free_bytes = (ring_size - uint64_t(used)) & ~63ull;
    uint32_t room = free_bytes > 16 ? uint32_t(std::min<uint64_t>(free_bytes - 16, 0xFFFFFFFFu)) : 0;
    AudioOutCursor out{write, track->RingStart, track->RingEnd, room, 0};
    AudioInCursor cursor{in, track_end};
    AudioDecodeBlock(decoder, &out, &cursor);
    const uint32_t written = out.Room;
    if (wanted < out.Produced) {
      // Keep only the announced bytes, and never more than were really written.
      uint64_t step = std::min(wanted, written);
      uint8_t* next = write + step;
      if (next >= track->RingEnd) next -= ring_size;
      AtomicStore(&track->WritePosition, next);
      break;
    }
    wanted -= out.Produced;
    AtomicStore(&track->WritePosition, out.Write);
    if (wanted == 0 || cursor.Read <= in) break;
    in = cursor.Read;
  }
}

// The second-generation decoder's input for the slice range `range` (bits 0-3 first slice, 4-7
// count) of the video part [packet, packet_end): the frame-buffer set, or in GPU data mode the
// game's GPU data buffers with the sizes the info call reported (never the record's own). Either
// way several calls may decode different ranges of one frame at once.
FrameDecodeParams VideoFrameParams(const Movie* m, const uint8_t* packet, const uint8_t* packet_end, uint32_t range) {
  FrameDecodeParams params;
  params.Packet = packet;
  params.PacketEnd = packet_end;
  params.Alpha = (m->HeaderFlags & kHeaderAlpha) != 0;
  params.Fifth = (m->HeaderFlags & kHeaderFifthPlane) != 0;
  params.KeyFrame = m->KeyFrame != 0;
  params.Slices = &m->Slices;
  params.Range = range;
  if (m->GpuDataSet != nullptr) {
    params.Gpu = m->GpuDataSet;
    params.GpuLayout = MovieGpuLayout(m);
  } else {
    params.Set = m->FrameBufferSet;
    params.SeamBuffer = m->SeamBuffer;
  }
  return params;
}

void EndOfFrame(Movie* m, uint32_t now) {
  // Filter the seams between slice ranges, then rotate the buffers.
  if (m->SeamBuffer && !m->GpuDataSet && m->VideoEnabled) {
    FilterSliceSeams(m->FrameBufferSet, &m->Slices, m->SeamBuffer);
  }
  if (VexoFrameBufferSet* set = m->FrameBufferSet) {
    uint32_t next = set->CurrentBuffer + 1;
    set->CurrentBuffer = next >= set->BufferCount ? 0 : next;
  }
  // Statistics rings.
  const uint32_t size = m->RingSize ? m->RingSize : 1;
  m->RingPosition = m->RingPosition == 0 ? size - 1 : m->RingPosition - 1;
  if (m->LastFrameEnd != 0) {
    uint32_t interval = now - m->LastFrameEnd;
    if (interval > m->SlowestFrameTime) {
      m->SecondSlowestTime = m->SlowestFrameTime;
      m->SecondSlowestFrame = m->SlowestFrame;
      m->SlowestFrame = m->LastDecodedFrame;
      m->SlowestFrameTime = interval;
    } else if (interval > m->SecondSlowestTime) {
      m->SecondSlowestFrame = m->LastDecodedFrame;
      m->SecondSlowestTime = interval;
    }
  }
  m->LastFrameEnd = now;
  VexoIO* io = &m->Io;
  const uint32_t pos = m->RingPosition;
  if (m->StatRings[0]) {
    m->StatRings[kRingFrameEnd][pos] = now;
    m->StatRings[kRingAudioTime][pos] = AtomicLoad(&m->AudioTime);
    m->StatRings[kRingVideoTime][pos] = AtomicLoad(&m->VideoTime);
    m->StatRings[kRingCopyTime][pos] = m->CopyTime;
    m->StatRings[kRingReservedRead][pos] = AtomicLoad(&io->ReservedCounter);
    m->StatRings[kRingIdleRead][pos] = AtomicLoad(&io->IdleReadTime);
    m->StatRings[kRingForegroundRead][pos] = AtomicLoad(&io->ForegroundReadTime);
  }
  // The first finished frame starts the playing time.
  if (m->PlaybackStart == 0) {
    const uint32_t previous = pos + 1 >= size ? 0 : pos + 1;
    const uint32_t frame_time = m->FileFrameRate ? uint32_t(1000ull * m->FileFrameRateDivisor / m->FileFrameRate) : 0;
    if (m->StatRings[0]) m->StatRings[kRingFrameEnd][previous] = now - frame_time;
    m->PlaybackStart = now;
    AtomicStore(&io->IdleReadTime, 0);
    AtomicStore(&io->ForegroundReadTime, 0);
  } else if (m->OpenedTrackCount && SoundThreadingMode(m) == 1) {
    ServiceSound(m);
  }
  // Frames played; the clock starts here when it is not running.
  AtomicStore(&m->FramesPlayed, m->FramesPlayed + 1);  // the sound thread reads it
  if (m->ClockBase == 0) {
    m->ClockBase = Now32();
    m->PauseOffset = 0;
    m->ClockFrame = m->FramesPlayed - 1;
  }
  // The frame is done: tell the observer, remember it as decoded.
  if (g_observer) g_observer(m, m->CurrentFrame, m->VideoEnabled);
  m->LastDecodedFrame = m->CurrentFrame;
  m->PreviousFrame = m->CurrentFrame;
  m->LastDecodeResult = AtomicLoad(&m->DecodeResultThisFrame);
  m->CopyStart = kCopyNotStarted;
  SetForeground(m, 0);
}

}  // namespace

uint64_t MemoryAudioScratchBytes(uint32_t max_packet) {
  // A track's max size counts decoded bytes, not coded ones: only the packet bounds a payload.
  return uint64_t(max_packet) + 4 + kAudioReadSlack;
}

void SetDecodeObserver(DecodeObserver observer) { g_observer = observer; }

uint32_t DecodeDriver(Movie* m, uint32_t flags) {
  if (AtomicLoad(&m->CloseRequested) || !m->FrameOffsets) return 0;
  // A frame that has been ended stays ended until the movie moves on: ending it again would
  // rotate the buffers back to the older picture and count the frame twice.
  if ((flags & kDriverEnd) && !(flags & kDriverBegin) && m->CurrentFrame == m->LastDecodedFrame) return 0;
  // Begin the frame.
  if (flags & kDriverBegin) {
    const uint32_t now = Now32();
    if (m->CurrentFrame == m->LastDecodedFrame) return 0;
    if (AtomicLoad(&m->Io.ReadError)) {
      AtomicStore(&m->ReadFailed, 1);
      return 0;
    }
    if (AtomicLoad(&m->ReadFailed)) return 0;
    AccountCopyTime(m, now);
    if (m->ResyncWanted) {
      m->ResyncWanted = 0;
      if (m->SoundEnabled) {
        SoundOnOff(m, 0);
        SoundOnOff(m, 1);
      }
      m->ClockBase = 0;
      m->PauseOffset = 0;
    }
    if (m->PauseState) {
      m->ClockBase = 0;
      m->PauseOffset = 0;
    }
    m->SkipDecision = kSkipUndecided;
    if (m->SeamBuffer) {
      for (uint32_t i = 0; i + 1 < m->Slices.SliceCount; ++i) {
        std::memset(m->SeamBuffer + uint64_t(i) * m->Slices.SeamStride, 0, 4);
      }
    }
    SetForeground(m, 1);
    AtomicStore(&m->DecodeResultThisFrame, 0);
  }
  // The packet, read now if the reader has not brought it in yet.
  if (AtomicLoad(&m->CloseRequested)) return 0;
  PerformPendingRead(m);
  if (AtomicLoad(&m->ReadFailed) || AtomicLoad(&m->CloseRequested)) return 0;
  const uint8_t* packet = m->FrameData;
  const uint8_t* packet_end = packet + m->FrameSize;
  // Audio part: every track's size word and payload, in table order. Only the call that
  // reaches the frame's last slice decodes audio.
  const uint32_t t0 = Now32();
  const uint32_t first = flags & 0xF;
  const uint32_t count = (flags >> 4) & 0xF;
  const uint32_t end = first + count;
  const uint8_t* pos = packet;
  const bool audio_call = end >= m->Slices.SliceCount;
  for (uint32_t t = 0; t < m->TrackCount; ++t) {
    if (pos >= packet_end || packet_end - pos < 4) {
      pos = packet_end;
      break;
    }
    const uint32_t payload_size = LoadLe32(pos);
    pos += 4;
    if (payload_size > uint64_t(packet_end - pos)) {
      // The payload runs past the packet: nothing after this size word is trusted.
      pos = packet_end;
      break;
    }
    if (audio_call && payload_size != 0 && TrackOpened(m, t)) {
      if (VexoSoundTrack* track = OpenedTrackRecord(m, t)) DecodeTrackPayload(m, track, pos, payload_size, packet_end);
    }
    pos += payload_size;
  }
  const uint32_t t1 = Now32();
  AtomicAdd(&m->AudioTime, t1 - t0);
  // Video part.
  if (m->VideoEnabled && (m->FrameBufferSet || m->GpuDataSet) && count != 0 && pos < packet_end) {
    uint32_t result = 0;
    if (IsSecondGeneration(m->RevisionMarker)) {
      result = DecodeVideoFrame(VideoFrameParams(m, pos, packet_end, flags & 0xFF));
    } else {
      // Slice 0 is the luma plane, slice 1 the chroma planes (and the alpha plane with them).
      const uint32_t open_flags = AtomicLoad(&m->OpenFlagWord);
      uint32_t decoder_flags = (open_flags & ~video1::kFlagAlpha) | video1::kFlagSkipLuma | video1::kFlagSkipChroma;
      if (end >= 2) {
        decoder_flags &= ~video1::kFlagSkipChroma;
        decoder_flags |= open_flags & video1::kFlagAlpha;
      }
      if (first == 0) decoder_flags &= ~video1::kFlagSkipLuma;
      if ((decoder_flags & (video1::kFlagSkipLuma | video1::kFlagSkipChroma)) !=
          (video1::kFlagSkipLuma | video1::kFlagSkipChroma)) {
        video1::FirstGenFrameParams params;
        params.Set = m->FrameBufferSet;
        params.Packet = pos;
        params.PacketEnd = packet_end;
        params.KeyFrame = m->KeyFrame != 0;
        params.State = &m->FirstGen;
        params.DecodeFlags = decoder_flags;
        params.HeaderFlags = m->HeaderFlags;
        params.Revision = m->RevisionMarker;
        result = video1::DecodeFirstGenFrame(params);
      }
    }
    AtomicMax(&m->DecodeResultThisFrame, result);
  }
  const uint32_t t2 = Now32();
  AtomicAdd(&m->VideoTime, t2 - t1);
  // End the frame.
  if (flags & kDriverEnd) {
    EndOfFrame(m, Now32());
    return 0;
  }
  return 1;
}

}  // namespace vexo

using namespace vexo;

namespace {

// Share of the frame's slices per low byte of VexoDoFramePlane's flags, in 24ths.
constexpr uint32_t kShareTable[8] = {0, 24, 12, 8, 6, 3, 0, 0};

}  // namespace

extern "C" {

VEXO_API int32_t VexoDoFrame(HVEXO handle) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  // The decode threads own the frame until VexoDoFrameAsyncWait has collected it.
  if (AsyncSlotsBusy(m->AsyncBusy)) return 0;
  uint32_t claim = ClaimSlices(&m->Slices, 1, 1);
  if (claim == 0) return 0;
  DecodeDriver(m, claim | kDriverBegin | kDriverEnd);
  return 0;
}

VEXO_API int32_t VexoDoFramePlane(HVEXO handle, uint32_t flags) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  if (AsyncSlotsBusy(m->AsyncBusy)) return 0;
  int32_t did = 0;
  if (flags & VEXO_FRAME_BEGIN) did |= DecodeDriver(m, kDriverBegin) ? 1 : 0;
  const uint32_t low = flags & VEXO_FRAME_SHARE_MASK;
  if (low != 0) {
    const uint32_t share = (OpenFlags(m) & VEXO_OPEN_WHOLE_FRAMES) ? 24 : (low < 8 ? kShareTable[low] : 0);
    uint32_t claim = ClaimSlices(&m->Slices, share, 24);
    if (claim) did |= DecodeDriver(m, claim) ? 1 : 0;
  }
  if (flags & VEXO_FRAME_END) {
    DecodeDriver(m, kDriverEnd);
    return 1;
  }
  return did;
}

}  // extern "C"
