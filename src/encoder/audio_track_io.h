// Audio tracks between WAV files and movies, for the command line: encoding a WAV file into
// per-frame track payloads, and pulling a movie's track back out into a WAV file through the
// public track-pull calls.
#pragma once

#include <cstdint>
#include <string>

#include "encoder/audio_encoder.h"
#include "vexo.h"

namespace vexo {

// Reads `wav_path` and encodes it for a movie of `frame_count` frames at fps_num / fps_div.
// Mux with ContainerWriter::AddTrack(id, packets->Format) and each frame's Payloads[f]; with
// options.PackedSigns the movie's header flags need kAudioPackedSignsHeaderFlag.
bool EncodeWavTrack(const std::string& wav_path, uint32_t frame_count, uint32_t fps_num,
                    uint32_t fps_div, const AudioEncoderOptions& options,
                    AudioTrackPackets* packets, std::string* error);

// Index in the track table of the first track with this ID; -1 when there is none.
int32_t FindTrackIndex(HVEXO movie, uint32_t track_id);

// Decodes the whole track (frame 1 to the last frame, stepping the movie from its current
// frame 1) into a WAV file of the track's rate and channels.
bool DecodeTrackToWav(HVEXO movie, uint32_t track_index, const std::string& wav_path,
                      std::string* error);

}  // namespace vexo
