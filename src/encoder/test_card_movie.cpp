// Test-card movies: one loop for both generations' encoders.
#include "encoder/test_card_movie.h"

namespace vexo::enc {
namespace {

// Draws the test card frame by frame, codes each picture with the given encoder and passes the
// packet to a container writer, whose finished bytes are the result. One template serves both
// encoder types; the public functions below only pick the encoder, either the caller's own or a
// temporary one built from settings. With zero frames the loop is skipped and the writer still
// finishes a movie.
template <typename Encoder>
std::vector<uint8_t> Encode(Encoder& encoder, uint32_t frames, const TestCardOptions& card,
                            const TestCardFrameCoded& coded, ContainerLayout* layout) {
  const uint32_t width = encoder.Settings().width, height = encoder.Settings().height;
  ContainerWriter writer;
  writer.SetVideo(width, height, 30, 1, encoder.Revision(), encoder.HeaderFlags());
  for (uint32_t f = 0; f < frames; ++f) {
    const Picture source = MakeTestCard(width, height, f, card);
    const auto frame = encoder.Encode(source);
    writer.AddFrame(frame.packet, frame.key);
    // Runs before the next Encode call replaces the encoder's state for this frame.
    if (coded) coded(source, frame.key);
  }
  if (layout) *layout = writer.Layout();
  return writer.Finish();
}

}  // namespace

std::vector<uint8_t> EncodeTestCardMovie(VideoEncoder& encoder, uint32_t frames, const TestCardOptions& card,
                                         const TestCardFrameCoded& coded, ContainerLayout* layout) {
  return Encode(encoder, frames, card, coded, layout);
}

std::vector<uint8_t> EncodeTestCardMovie(Gen1Encoder& encoder, uint32_t frames, const TestCardOptions& card,
                                         const TestCardFrameCoded& coded, ContainerLayout* layout) {
  return Encode(encoder, frames, card, coded, layout);
}

std::vector<uint8_t> MakeTestCardMovie(const VideoEncoderSettings& settings, uint32_t frames,
                                       const TestCardOptions& card) {
  VideoEncoder encoder(settings);
  // The empty callback and null layout turn off both optional steps.
  return Encode(encoder, frames, card, {}, nullptr);
}

std::vector<uint8_t> MakeTestCardMovie(const Gen1EncoderSettings& settings, uint32_t frames,
                                       const TestCardOptions& card) {
  Gen1Encoder encoder(settings);
  return Encode(encoder, frames, card, {}, nullptr);
}

}  // namespace vexo::enc
