// Reader of YUV4MPEG2 (Y4M) files: 8-bit 4:2:0 pictures, 4:4:4 pictures downsampled to 4:2:0.
//
// Alpha: a file whose colour space is "C444alpha" carries a fourth full-size plane per frame,
// which becomes the picture's alpha plane (its chroma is downsampled like C444). A separate
// Y4M file of the same size may also supply alpha through its luma plane (see the command line).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "encoder/video_encoder.h"

namespace vexo::enc {

class Y4mReader {
 public:
  Y4mReader() = default;
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // Opens and reads the stream header. On failure returns false and Error() says why.
  bool Open(const std::string& path);
  // Reads the next frame; false at the end of the stream or on error (Error() is then set).
  bool Read(Picture& picture);

  uint32_t Width() const { return width_; }
  uint32_t Height() const { return height_; }
  uint32_t RateNumerator() const { return rateNum_; }
  uint32_t RateDenominator() const { return rateDen_; }
  bool HasAlpha() const { return alpha_; }
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const std::string& message);
  std::FILE* file_ = nullptr;
  uint32_t width_ = 0, height_ = 0, rateNum_ = 30, rateDen_ = 1;
  bool chroma444_ = false, alpha_ = false;
  std::string error_;
  std::string path_;
};

}  // namespace vexo::enc
