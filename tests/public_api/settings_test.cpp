// Error text and the one-shot pre-open settings.
#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "vexo.h"

namespace {

// Checks that over-long input is cut to a fixed size, 254 characters of error text or 32 track
// IDs, and that a null pointer gives a defined value instead of a crash.
TEST(ErrorText, NullStoresDefaultText) {
  VexoSetError(nullptr);
  EXPECT_STREQ(VexoGetError(), "Vexo Error");
}

TEST(ErrorText, LongTextIsCutTo254Characters) {
  std::string text(300, 'x');
  VexoSetError(text.c_str());
  EXPECT_EQ(std::string(VexoGetError()), std::string(254, 'x'));
  VexoSetError("short");
  EXPECT_STREQ(VexoGetError(), "short");
}

TEST(PreOpenSettings, SoundTrackListKeepsAtMost32Ids) {
  uint32_t ids[40];
  for (uint32_t i = 0; i < 40; ++i) ids[i] = 100 + i;
  VexoSetSoundTrack(40, ids);
  const vexo::PreOpenSettings& s = vexo::ThreadSettings();
  EXPECT_EQ(s.TrackCount, 32u);
  // The IDs run from 100 to 139, so the last one kept is 100 + 31 = 131.
  EXPECT_EQ(s.TrackIds[31], 131u);
  VexoSetSoundTrack(1, nullptr);
  EXPECT_EQ(s.TrackCount, 1u);
  EXPECT_EQ(s.TrackIds[0], 0u);
}

}  // namespace
