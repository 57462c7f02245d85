// Subtitles over the picture in `vexo play`: the cues covering the movie's current frame,
// rendered with a TrueType font and drawn centred near the bottom of the window, white with a
// dark outline so that they read on any picture.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vexo.h"

namespace vexo_tool {

class SubtitleOverlay {
 public:
  // The default font, used when the player is given none.
  static constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

  // Opens `font_path` at a size that suits a picture `picture_height` rows high; fails the
  // command when the font cannot be read.
  SubtitleOverlay(const std::string& font_path, uint32_t picture_height);
  ~SubtitleOverlay();
  SubtitleOverlay(const SubtitleOverlay&) = delete;
  SubtitleOverlay& operator=(const SubtitleOverlay&) = delete;

  // Draws the cues covering the movie's current frame onto the renderer, whose logical size is
  // the picture's; returns how many cues were drawn.
  int Draw(HVEXO movie, SDL_Renderer* renderer, uint32_t width, uint32_t height);
  // Cues that appeared on screen since the start (a cue counts once however long it stays).
  uint32_t cues_shown() const { return cues_shown_; }

 private:
  struct Line {
    std::string text;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
  };
  SDL_Texture* Render(SDL_Renderer* renderer, const std::string& text, uint32_t wrap, int* w, int* h);
  void Clear();

  TTF_Font* font_ = nullptr;
  int outline_ = 1;
  std::vector<Line> shown_;  // the cues on screen now, kept rendered while they stay
  uint32_t cues_shown_ = 0;
};

}  // namespace vexo_tool
