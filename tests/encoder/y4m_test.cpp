// Y4M reader: 4:2:0 frames as stored, 4:4:4 downsampled, alpha, and the errors it reports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/y4m.h"

namespace vexo::enc {
namespace {

// Builds small Y4M byte strings in memory, writes them to temporary files and checks what
// Y4mReader makes of them. Each test opens a file with Open, pulls pictures with Read into a
// Picture, then compares samples worked out by hand from the ramps. Failures are told apart by the
// text in Error.
class Y4mTest : public ::testing::Test {
 protected:
  // The process id in the directory name keeps parallel runs apart. Within one process a repeated
  // name overwrites the earlier file, so each call here uses its own.
  std::string Write(const std::string& name, const std::string& bytes) {
    const auto dir = std::filesystem::temp_directory_path() / ("vexo_y4m_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }
  // Bytes count up from start and wrap modulo 256, so a sample's value reveals its position in the
  // plane.
  static std::string Ramp(size_t n, int start) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(char(uint8_t(start + int(i))));
    return s;
  }
};

TEST_F(Y4mTest, Reads420FramesWithOddSizes) {
  // 5x3: luma 15 bytes, chroma 3x2 = 6 bytes each, Cb before Cr.
  std::string file = "YUV4MPEG2 W5 H3 F25:2 Ip A1:1 C420jpeg XEXT=1\n";
  for (int f = 0; f < 2; ++f) file += "FRAME\n" + Ramp(15, 10 * f) + Ramp(6, 100) + Ramp(6, 200);
  Y4mReader r;
  ASSERT_TRUE(r.Open(Write("a.y4m", file))) << r.Error();
  EXPECT_EQ(r.Width(), 5u);
  EXPECT_EQ(r.Height(), 3u);
  EXPECT_EQ(r.RateNumerator(), 25u);
  EXPECT_EQ(r.RateDenominator(), 2u);
  Picture p;
  ASSERT_TRUE(r.Read(p));
  // Reuses the same Picture: luma of frame 0 starts at 0 and of frame 1 at 10, so the checks below
  // hold only for the second frame.
  ASSERT_TRUE(r.Read(p));
  EXPECT_EQ(p.y[0], 10);
  EXPECT_EQ(p.y[14], 24);
  EXPECT_EQ(p.cb[5], 105);
  EXPECT_EQ(p.cr[0], 200);
  EXPECT_TRUE(p.alpha.empty());
  EXPECT_FALSE(r.Read(p));
  EXPECT_TRUE(r.Error().empty());  // a clean end of stream
}

TEST_F(Y4mTest, Downsamples444AndReadsAlpha) {
  // 3x2 4:4:4 with alpha: chroma 2x1 averages of 2x2 (the odd column repeats its edge).
  std::string cb = {char(10), char(20), char(30), char(40), char(50), char(60)};
  // Right column only: (100 + 100 + 101 + 101 + 2) / 4 = 101, while without the rounding 2 it
  // would be 100.
  std::string cr = {char(0), char(0), char(100), char(0), char(0), char(101)};
  std::string file = "YUV4MPEG2 W3 H2 C444alpha\nFRAME\n" + Ramp(6, 1) + cb + cr + Ramp(6, 250);
  Y4mReader r;
  ASSERT_TRUE(r.Open(Write("b.y4m", file))) << r.Error();
  EXPECT_TRUE(r.HasAlpha());
  Picture p;
  ASSERT_TRUE(r.Read(p)) << r.Error();
  ASSERT_EQ(p.cb.size(), 2u);
  EXPECT_EQ(p.cb[0], (10 + 20 + 40 + 50 + 2) / 4);
  EXPECT_EQ(p.cb[1], (30 + 30 + 60 + 60 + 2) / 4);
  EXPECT_EQ(p.cr[1], (100 + 100 + 101 + 101 + 2) / 4);
  ASSERT_EQ(p.alpha.size(), 6u);
  EXPECT_EQ(p.alpha[5], uint8_t(255));
}

TEST_F(Y4mTest, ReportsBadInput) {
  struct Case {
    const char* name;
    std::string bytes;
    // Matched as a substring, so the reader may add detail around it.
    const char* message;
  } cases[] = {
      {"not.y4m", "RIFF....WAVE", "not a Y4M file"},
      {"zero.y4m", "YUV4MPEG2 W0 H16 C420\n", "zero-sized frames"},
      {"cs.y4m", "YUV4MPEG2 W16 H16 C422\n", "unsupported colour space"},
      {"deep.y4m", "YUV4MPEG2 W16 H16 C420p10\n", "unsupported colour space"},
  };
  for (const Case& c : cases) {
    Y4mReader r;
    EXPECT_FALSE(r.Open(Write(c.name, c.bytes))) << c.name;
    EXPECT_NE(r.Error().find(c.message), std::string::npos) << c.name << ": " << r.Error();
  }
  Y4mReader missing;
  EXPECT_FALSE(missing.Open("/nonexistent/dir/none.y4m"));
  EXPECT_NE(missing.Error().find("cannot read"), std::string::npos) << missing.Error();

  Y4mReader truncated;
  // A 4x4 4:2:0 frame needs 16 + 4 + 4 = 24 bytes. With 20, the header still opens and only Read
  // fails.
  ASSERT_TRUE(truncated.Open(Write("t.y4m", "YUV4MPEG2 W4 H4 C420\nFRAME\n" + Ramp(20, 0))));
  Picture p;
  EXPECT_FALSE(truncated.Read(p));
  EXPECT_NE(truncated.Error().find("truncated"), std::string::npos) << truncated.Error();
}

}  // namespace
}  // namespace vexo::enc
