// The sound calls of the public interface: installing a sound system, switching a movie's sound
// on and off (with the start-up fill), and the volume, pan and speaker levels of its tracks.
#include "core/globals.h"
#include "core/sound.h"
#include "runtime/atomic.h"
#include "runtime/lock.h"
#include "sound/sound_track.h"
#include "sound/xaudio2_driver.h"

namespace vexo {

namespace {

// The opened tracks of a movie, for drivers that act on all of them at once.
VexoSoundTrack* MovieTracks(HVEXO handle, uint32_t* count) {
  Movie* m = ToMovie(handle);
  *count = m ? AtomicLoad(&m->OpenedTrackCount) : 0;
  return m ? m->SoundTracks : nullptr;
}

uint32_t InstallSoundSystem(void** remembered, VexoSoundSystemOpenFunction* open, void* p1, void* p2) {
  if (!open) return 0;
  // Without the sound global lock there is nothing to install under.
  if (!EnsureGlobalLocks()) return 0;
  SetMovieTracksFunction(&MovieTracks);
  Globals& g = G();
  LockGuard guard(&g.SoundGlobalLock);
  void* function = reinterpret_cast<void*>(open);
  void* const previous = *remembered;
  if (!g.SoundSystemOpen1 && !g.SoundSystemOpen2) {
    *remembered = function;
  } else if (function != *remembered) {
    if (AtomicLoad(&g.OpenSoundTracks) != 0) return 0;
    *remembered = function;
  }
  VexoSoundTrackOpenFunction* track_open = open(p1, p2);
  // An open function that yields no track-open function (it refused, or could not set up its
  // output) changes nothing: the installed driver stays, so the movies opened afterwards keep
  // their sound, and the setter keeps the function it had.
  if (!track_open) {
    *remembered = previous;
    return 0;
  }
  AtomicStore(&g.SoundOpen, reinterpret_cast<void*>(track_open));
  return 1;
}

// The first opened track whose file track ID is `id`, and its position; null if none.
VexoSoundTrack* FindTrack(Movie* m, uint32_t id, uint32_t* position) {
  if (!m->SoundTracks || !m->OpenedTracks || !m->TrackIds) return nullptr;
  for (uint32_t k = 0; k < m->OpenedTrackCount; ++k) {
    if (m->TrackIds[m->OpenedTracks[k]] == id) {
      *position = k;
      return &m->SoundTracks[k];
    }
  }
  return nullptr;
}

// Hands a volume or pan value to the first opened track with that ID (if its driver takes it).
void ForwardLevel(HVEXO handle, uint32_t track_id, int32_t value, VexoSoundVolumeFunction* VexoSoundTrack::*operation) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  uint32_t position = 0;
  VexoSoundTrack* t = FindTrack(m, track_id, &position);
  if (t && t->*operation) (t->*operation)(t, value, m->OpenedTrackCount, position);
}

// Holds the lock that the first track's threading mode asks for around sound operations.
class SoundOperationLock {
 public:
  explicit SoundOperationLock(Movie* m) {
    const int32_t mode = m->SoundTracks[0].ThreadingMode;
    if (mode < 0) {
      lock_ = &G().SoundGlobalLock;
    } else if (mode == 0 || mode == 2) {
      lock_ = &m->MovieSoundLock;
    }
    if (lock_) Lock(lock_);
  }
  ~SoundOperationLock() {
    if (lock_) Unlock(lock_);
  }
  SoundOperationLock(const SoundOperationLock&) = delete;
  SoundOperationLock& operator=(const SoundOperationLock&) = delete;

 private:
  LockRecord* lock_ = nullptr;
};

}  // namespace

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API uint32_t VexoSetSoundSystem(VexoSoundSystemOpenFunction* open, void* parameter) {
  return InstallSoundSystem(&G().SoundSystemOpen1, open, parameter, nullptr);
}

VEXO_API uint32_t VexoSetSoundSystem2(VexoSoundSystemOpenFunction* open, void* parameter1, void* parameter2) {
  return InstallSoundSystem(&G().SoundSystemOpen2, open, parameter1, parameter2);
}

VEXO_API uint32_t VexoSetSoundOnOff(HVEXO handle, uint32_t on) {
  if (!handle) return 0;
  Movie* m = ToMovie(handle);
  const uint32_t was_on = m->SoundEnabled;
  if (m->OpenedTrackCount == 0 || !m->SoundTracks) {
    m->PauseOffset = 0;
    m->ClockBase = 0;
    return 0;
  }
  SoundOperationLock lock(m);
  uint32_t result = 0;
  for (uint32_t k = 0; k < m->OpenedTrackCount; ++k) {
    VexoSoundTrack* t = &m->SoundTracks[k];
    if (!t->OnOff) continue;
    const uint32_t r = t->OnOff(t, on != 0);
    if (r) {
      result = 1;
      if (!was_on) {
        // Frame 1 not decoded yet: its audio is still to come, nothing to line up.
        const bool first_pending = m->CurrentFrame == 1 && m->LastDecodedFrame != 1;
        if (!first_pending) RingSetToStartupFill(t);
        AtomicStore(&m->SoundEnabled, 1u);
        m->ClockBase = 0;
        m->PauseOffset = 0;
      }
    } else if (was_on) {
      RingEmpty(t);
      AtomicStore(&m->SoundEnabled, 0u);
    }
  }
  return result;
}

VEXO_API void VexoSetVolume(HVEXO handle, uint32_t track_id, int32_t volume) {
  ForwardLevel(handle, track_id, volume, &VexoSoundTrack::SetVolume);
}

VEXO_API void VexoSetPan(HVEXO handle, uint32_t track_id, int32_t pan) {
  ForwardLevel(handle, track_id, pan, &VexoSoundTrack::SetPan);
}

VEXO_API void VexoSetSpeakerVolumes(HVEXO handle, uint32_t track_id, const uint32_t* speakers,
                                    const uint32_t* volumes, uint32_t count) {
  if (!handle) return;
  Movie* m = ToMovie(handle);
  uint32_t position = 0;
  VexoSoundTrack* t = FindTrack(m, track_id, &position);
  if (!t || !t->SpeakerLevels) return;
  float levels[kSoundLevelCount];
  BuildSpeakerLevels(speakers, volumes, count, t->Channels, levels);
  // A driver that never reported a speaker count has eight.
  const uint32_t outputs = m->SpeakerCount >= 1 && m->SpeakerCount <= 8 ? m->SpeakerCount : 8;
  t->SpeakerLevels(t, levels, outputs, t->Channels >= 2 ? 1 : 0);
}

}  // extern "C"
