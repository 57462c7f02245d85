// Fuzz target: audio blocks of every decoder configuration from arbitrary bytes. The input
// lies in a heap block that ends exactly at the reading limit (or, for the memory-image form,
// exactly at the data's end), so any read beyond it is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/audio_decoder.h"

using namespace vexo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const uint32_t kRates[] = {11025, 16000, 22050, 32000, 44100, 48000, 8000, 65535};
  static const uint32_t kModes[] = {0, 1, 5, 4};
  const uint32_t rate = kRates[data[0] & 7];
  const uint32_t channels = 1 + ((data[0] >> 3) & 1);
  const uint32_t mode = kModes[(data[0] >> 4) & 3];
  const bool within = (data[0] >> 6) & 1;    // no slack after the data
  const uint32_t ring_choice = data[1];
  data += 2;
  size -= 2;

  alignas(64) static uint8_t state[1024];
  AudioDecoder* d = AudioDecoderInit(state, rate, channels, mode);
  if (!d) return 0;
  std::vector<uint8_t> input(data, data + size);
  if (!within) input.resize(size + kAudioReadSlack, 0xA5);
  input.shrink_to_fit();

  // Destination ring: sizes and positions that reach the in-place, ring-start and stack paths.
  static uint8_t ring_memory[3 * 8192 + 64];
  uint8_t* ring = ring_memory + 16 * (ring_choice & 3);
  const uint32_t ring_size = 1024u << ((ring_choice >> 2) & 3);  // 1 KiB .. 8 KiB
  uint32_t write = (ring_choice >> 4) * (ring_size / 16);
  AudioInCursor in{input.data(), input.data() + size};
  for (int block = 0; block < 8; ++block) {
    const uint32_t room = ring_size - (block * 977u) % (ring_size / 2);
    AudioOutCursor out{ring + write, ring, ring + ring_size, room, 0};
    if (within)
      AudioDecodeBlockWithin(d, &out, &in, input.data() + size);
    else
      AudioDecodeBlock(d, &out, &in);
    if (out.Produced != d->BlockBytes - d->OverlapBytes) __builtin_trap();
    if (out.Room > room || out.Write < ring || out.Write > ring + ring_size) __builtin_trap();
    write = uint32_t(out.Write - ring);
    if (in.Read >= in.End) break;
  }
  return 0;
}
