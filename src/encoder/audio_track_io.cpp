// WAV files to track payloads and back.
#include "encoder/audio_track_io.h"

#include <vector>

#include "encoder/wav.h"

namespace vexo {

// Carries audio between WAV files and movie tracks. Encoding reads the file and hands its samples
// to EncodeAudioTrack. Decoding opens a pull handle on one track and steps the movie a frame at a
// time, appending what each frame yields. Both directions return false on failure and accept a
// null error.
bool EncodeWavTrack(const std::string& wav_path, uint32_t frame_count, uint32_t fps_num,
                    uint32_t fps_div, const AudioEncoderOptions& options,
                    AudioTrackPackets* packets, std::string* error) {
  WavAudio wav;
  if (!ReadWavFile(wav_path, &wav, error)) return false;
  if (!EncodeAudioTrack(wav.Samples.data(), wav.Frames(), wav.Rate, wav.Channels, frame_count,
                        fps_num, fps_div, options, packets, error)) {
    if (error) *error = wav_path + ": " + *error;
    return false;
  }
  return true;
}

int32_t FindTrackIndex(HVEXO movie, uint32_t track_id) {
  if (!movie) return -1;
  for (uint32_t i = 0; i < movie->TrackCount; ++i)
    if (VexoGetTrackID(movie, i) == track_id) return int32_t(i);
  return -1;
}

bool DecodeTrackToWav(HVEXO movie, uint32_t track_index, const std::string& wav_path,
                      std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (!movie) return fail("no movie");
  if (track_index >= movie->TrackCount) return fail("the movie has no such audio track");
  HVEXOTRACK track = VexoOpenTrack(movie, track_index);
  if (!track) return fail("audio track " + std::to_string(track_index) + " cannot be decoded");
  // Rate and channel count are read as the first two 32-bit words of the handle's object, so this
  // depends on its layout.
  const uint32_t* fields = reinterpret_cast<const uint32_t*>(track);
  const uint32_t rate = fields[0], channels = fields[1];

  // Room for the most one packet decodes to (the track's max size, plus the caller's 512).
  (void)rate;
  // The sum is taken in 64 bits so that it cannot wrap before the 64 MiB cap applies.
  std::vector<uint8_t> buffer(std::min<uint64_t>(uint64_t(VexoGetTrackMaxSize(movie, track_index)) + 8192, 64u << 20));

  WavFileWriter wav;
  if (!wav.Open(wav_path, rate, channels, error)) {
    VexoCloseTrack(track);
    return false;
  }
  bool ok = true;
  for (uint32_t f = 0; f < movie->FrameCount && ok; ++f) {
    // The movie already stands on frame 1, so stepping first would lose that frame's audio.
    if (f) VexoNextFrame(movie);
    if (movie->ReadFailed) {
      ok = fail("reading the movie failed at frame " + std::to_string(f + 1));
      break;
    }
    const uint32_t bytes = VexoGetTrackData(track, buffer.data(), uint32_t(buffer.size()));
    ok = wav.Append(buffer.data(), bytes) || fail("cannot write " + wav_path);
  }
  VexoCloseTrack(track);
  std::string close_error;
  // A close error is reported only when nothing failed earlier, so the first message survives.
  if (!wav.Close(&close_error) && ok) return fail(close_error);
  return ok;
}

}  // namespace vexo
