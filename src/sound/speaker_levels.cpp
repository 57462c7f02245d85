// The level matrix of VexoSetSpeakerVolumes: eight output speakers by the track's channels.
#include <algorithm>

#include "sound/sound_track.h"

namespace vexo {

void BuildSpeakerLevels(const uint32_t* speakers, const uint32_t* volumes, uint32_t count, uint32_t channels,
                        float levels[kSoundLevelCount]) {
  const uint32_t k = std::min(count, kSoundSpeakers);
  float v[kSoundSpeakers] = {};
  for (uint32_t j = 0; j < k; ++j) {
    v[j] = volumes ? (volumes[j] < 0x10000 ? float(volumes[j]) / 32768.0f : 2.0f) : 1.0f;
  }
  if (count == 0) v[0] = 1.0f;

  std::fill(levels, levels + kSoundLevelCount, 0.0f);
  const uint32_t c = channels >= 2 ? 1 : 0;  // index of the last channel
  const uint32_t s = c;                      // stereo: each speaker has two entries
  auto at = [&](uint32_t speaker, uint32_t channel) -> float& { return levels[(speaker << s) + channel]; };

  if (speakers) {
    // A stereo track alternates left and right channel by list position. Indices outside the
    // eight speakers are ignored.
    for (uint32_t j = 0; j < k; ++j) {
      if (speakers[j] < kSoundSpeakers) at(speakers[j], c & j) = v[j];
    }
    return;
  }
  uint32_t b, cc, d, g;
  if (k < 2) {
    b = cc = d = g = 0;
  } else if (k < 5) {
    b = 0, cc = 1, d = 0, g = 1;
  } else if (k == 5) {
    b = cc = d = g = 4;
  } else if (k == 6) {
    b = 4, cc = 5, d = 4, g = 5;
  } else {
    b = 4, cc = 5, d = 6, g = count >= 8 ? 7 : 6;
  }
  if (s) {
    v[2] *= 0.5f;
    v[3] *= 0.5f;
  }
  at(0, 0) = v[0];
  at(1, c) = k < 2 ? v[0] : v[1];
  at(2, 0) = v[2];
  at(3, c) = v[3];
  if (s) {
    at(2, 1) = v[2];
    at(3, 0) = v[3];
  }
  at(4, 0) = v[b];
  at(5, c) = v[cc];
  at(6, 0) = v[d];
  at(7, c) = v[g];
}

}  // namespace vexo
