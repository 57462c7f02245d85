// Second-generation video encoder: turns pictures into video packets that the decoder of
// src/video2 reads, and keeps its own reconstruction of every frame (the reference of the next
// one), equal to the decoder's output byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "video2/slice_table.h"

namespace vexo::enc {

// One input picture: 8-bit 4:2:0 planes without padding, optional full-size alpha.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y;      // width x height
  std::vector<uint8_t> cr;     // ((width + 1) / 2) x ((height + 1) / 2)
  std::vector<uint8_t> cb;     // likewise
  std::vector<uint8_t> alpha;  // width x height, or empty
  uint32_t ChromaWidth() const { return (width + 1) / 2; }
  uint32_t ChromaHeight() const { return (height + 1) / 2; }
};

struct VideoEncoderSettings {
  uint32_t width = 0, height = 0;
  // 0 (smallest) .. 100 (best); used when bitrate is 0. The default 50 (quantizer 18: key frames
  // 14, predicted frames alternately 19 and 16) keeps panned photographs near 42 dB luma at about
  // half the bits of 60.
  int quality = 50;
  uint64_t bitrate = 0;        // target bits per second, 0 = constant quality
  uint32_t rateNumerator = 30, rateDenominator = 1;
  uint32_t keyInterval = 120;  // a key frame at least this often (1 = every frame)
  int sliceCode = -1;          // slice-count code 0..3 (2, 3, 4, 8 slices); -1 = default
  bool alpha = false;          // the movie codes an alpha plane
  bool sceneCuts = true;       // start a key frame at a scene cut
  bool edgeExemptions = true;  // code edge exemption bitmaps where they lower the error
  int searchRange = 24;        // motion search range in whole luma samples (at most 8000)
  // Frames set the wide inter DC flag, which also switches off the decoder's smoothing of inter
  // residuals across block edges (the levels are chosen for the residual as it is, so smoothing
  // it only adds error) and drops the run-code bit of empty luma patterns.
  bool wideInterDc = true;
  // Overrides for tests and experiments.
  int flatStrength = -1;       // fixed flat-block strength 0..255 (-1 = chosen per frame)
  bool forceEdgeBitmaps = false;   // code the bitmaps even when no edge is exempt
  uint32_t edgeVectorForm = 0;     // 0 = cheaper form, 1 = raw, 2 = run
  bool forceChromaResidual = false;  // motion-with-residual macroblocks always code chroma
};

// How often each syntax element was used (for tests and reports).
struct EncoderCounters {
  uint64_t frames = 0, keyFrames = 0;
  uint64_t mbTypes[4] = {};          // intra, skip, motion, motion with residual (P frames)
  uint64_t keyMacroblocks = 0;
  uint64_t oneVector = 0, fourVectors = 0;
  uint64_t predictedVectors = 0;     // one-vector macroblocks whose vector is the prediction (zero deltas)
  uint64_t wideDcFrames = 0;         // frames with the wide inter DC flag
  uint64_t chromaResidual = 0, chromaPredictedOnly = 0;  // type 3: chroma bit 1 / 0
  uint64_t runCodeA = 0, runCodeB = 0;                   // planes coded with each run code
  uint64_t edgeVectorRaw = 0, edgeVectorRun = 0;
  uint64_t constantAlphaFrames = 0, codedAlphaFrames = 0;
  uint64_t maxSlices = 0;
  uint64_t bits = 0;
  // Largest magnitudes written: an intra DC delta (as dequantised) and a motion-vector component
  // (half samples). GPU data mode carries up to 4095 and 32767.
  uint64_t maxIntraDcDelta = 0, maxVectorComponent = 0;
};

// The reconstructed frame as the decoder's frame buffer holds it: LumaWidth x LumaHeight luma
// (width rounded up to 32, height to 16), chroma half size, alpha like luma (when coded).
struct ReconFrame {
  uint32_t lumaWidth = 0, lumaHeight = 0;
  std::vector<uint8_t> planes[4];  // Y, cR, cB, alpha; pitch = plane width
  uint32_t Pitch(int plane) const { return plane == 1 || plane == 2 ? lumaWidth / 2 : lumaWidth; }
};

struct EncodedFrame {
  std::vector<uint8_t> packet;
  bool key = false;
  int quantizer = 0;
};

class VideoEncoder {
 public:
  explicit VideoEncoder(const VideoEncoderSettings& settings);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // Encodes the next picture (same size as the settings). forceKey starts a key frame. A picture
  // of another size, or with planes shorter than its size needs, gives an empty packet and
  // changes nothing. A missing or short alpha plane (when the settings ask for alpha) is opaque.
  EncodedFrame Encode(const Picture& picture, bool forceKey = false);

  // Reconstruction of the last encoded frame.
  const ReconFrame& Reconstruction() const;
  // Header flags the container must carry: slice-count code, alpha plane flag.
  uint32_t HeaderFlags() const;
  const SliceTable& Slices() const;
  const EncoderCounters& Counters() const;
  const VideoEncoderSettings& Settings() const;
  // Revision marker of the movies this encoder codes (the newest second-generation layout).
  uint32_t Revision() const;

  struct State;

 private:
  State* s_;
};

// Quantizer (0..36) of a quality setting (0..100).
int QuantizerForQuality(int quality);

}  // namespace vexo::enc
