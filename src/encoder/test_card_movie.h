// Whole movies of the built-in test card, coded in memory: what demos, tests, benchmarks and fuzz
// targets play when they need a real movie and nothing downloaded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/container_writer.h"
#include "encoder/test_card.h"
#include "encoder/video1_encoder.h"
#include "encoder/video_encoder.h"

namespace vexo::enc {

// Called after each frame is coded, with the frame's source picture and whether it is a key
// frame; the encoder's reconstruction is then that frame's.
using TestCardFrameCoded = std::function<void(const Picture& source, bool key)>;

// Codes frames 0 .. frames-1 of the test card at the encoder's size into a movie at 30 frames a
// second and returns its image. `layout`, when given, receives where the header, index and
// packets lie in it.
std::vector<uint8_t> EncodeTestCardMovie(VideoEncoder& encoder, uint32_t frames, const TestCardOptions& card = {},
                                         const TestCardFrameCoded& coded = {}, ContainerLayout* layout = nullptr);
std::vector<uint8_t> EncodeTestCardMovie(Gen1Encoder& encoder, uint32_t frames, const TestCardOptions& card = {},
                                         const TestCardFrameCoded& coded = {}, ContainerLayout* layout = nullptr);

// The same with an encoder made from `settings` for the occasion.
std::vector<uint8_t> MakeTestCardMovie(const VideoEncoderSettings& settings, uint32_t frames,
                                       const TestCardOptions& card = {});
std::vector<uint8_t> MakeTestCardMovie(const Gen1EncoderSettings& settings, uint32_t frames,
                                       const TestCardOptions& card = {});

}  // namespace vexo::enc
