// The built-in logo movie: its header and index are the fixed ones, and its frame decodes to the
// emblem it was made from.
#include <gtest/gtest.h>

#include <vector>

#include "encoder/logo.h"
#include "video1_harness.h"

namespace vexo {
// Checks the movie compiled into the library as a byte array, first its leading words and then its
// picture. The second test decodes the single packet and measures each plane against a freshly
// drawn emblem by PSNR, since lossy coding rules out an exact match.
extern const unsigned char kLogoMovie[];
extern const std::size_t kLogoMovieSize;
}  // namespace vexo

namespace vexo::enc {
namespace {

uint32_t Word(const unsigned char* p, int i) {
  return uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;
}

TEST(Logo, HeaderAndIndexAreTheFixedOnes) {
  ASSERT_EQ(kLogoMovieSize, 14848u);
  // 14840 is the movie size less 8, and 14796 the size less the 52 bytes of these 13 words.
  const uint32_t expected[13] = {uint32_t('V') | 'X' << 8 | 'O' << 16 | uint32_t('i') << 24,
                                 14840, 1, 14796, 1, 224, 252, 10, 1, 0, 0, 53, 14848};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(Word(kLogoMovie, i), expected[i]) << "word " << i;
}

TEST(Logo, FrameDecodesToTheEmblem) {
  Gen1Reconstruction geometry;
  // The 252 rows of the header round up to 256 here, and chroma is half of that each way.
  geometry.width[0] = 224, geometry.height[0] = 256;
  geometry.width[1] = 112, geometry.height[1] = 128;
  testing::Gen1Harness dec(geometry, false, 'i', 1);
  const std::vector<uint8_t> packet(kLogoMovie + 52, kLogoMovie + kLogoMovieSize);
  dec.Decode(packet);
  const Picture emblem = DrawLogoEmblem(kLogoWidth, kLogoHeight);
  EXPECT_GT(testing::PlanePsnr(dec.Plane(0), emblem.y, kLogoWidth, kLogoHeight), 40.0);
  EXPECT_GT(testing::PlanePsnr(dec.Plane(1), emblem.cr, emblem.ChromaWidth(), emblem.ChromaHeight()), 40.0);
  EXPECT_GT(testing::PlanePsnr(dec.Plane(2), emblem.cb, emblem.ChromaWidth(), emblem.ChromaHeight()), 40.0);
}

}  // namespace
}  // namespace vexo::enc
