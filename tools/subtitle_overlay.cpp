#include "subtitle_overlay.h"

#include <algorithm>

#include "command.h"

namespace vexo_tool {

SubtitleOverlay::SubtitleOverlay(const std::string& font_path, uint32_t picture_height) {
  if (TTF_Init() != 0) Fail(std::string("cannot start the font renderer: ") + TTF_GetError());
  // About eighteen lines of text would fill the picture; never smaller than 12 pixels.
  const int size = std::max(12, int(picture_height / 18));
  font_ = TTF_OpenFont(font_path.c_str(), size);
  if (!font_) {
    TTF_Quit();
    Fail("cannot read the font " + font_path + ": " + TTF_GetError());
  }
  outline_ = std::max(1, size / 12);
}

SubtitleOverlay::~SubtitleOverlay() {
  Clear();
  TTF_CloseFont(font_);
  TTF_Quit();
}

void SubtitleOverlay::Clear() {
  for (Line& l : shown_) SDL_DestroyTexture(l.texture);
  shown_.clear();
}

SDL_Texture* SubtitleOverlay::Render(SDL_Renderer* renderer, const std::string& text, uint32_t wrap, int* w, int* h) {
  // The outline: the text in black drawn at the eight offsets around it, then white on top.
  SDL_Surface* white = TTF_RenderUTF8_Blended_Wrapped(font_, text.c_str(), SDL_Color{255, 255, 255, 255}, wrap);
  SDL_Surface* black = TTF_RenderUTF8_Blended_Wrapped(font_, text.c_str(), SDL_Color{0, 0, 0, 255}, wrap);
  SDL_Texture* texture = nullptr;
  if (white && black) {
    const int o = outline_;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, white->w + 2 * o, white->h + 2 * o, 32, SDL_PIXELFORMAT_RGBA32);
    if (out) {
      SDL_FillRect(out, nullptr, SDL_MapRGBA(out->format, 0, 0, 0, 0));
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          SDL_Rect at{o + dx * o, o + dy * o, black->w, black->h};
          SDL_BlitSurface(black, nullptr, out, &at);
        }
      }
      SDL_Rect at{o, o, white->w, white->h};
      SDL_BlitSurface(white, nullptr, out, &at);
      texture = SDL_CreateTextureFromSurface(renderer, out);
      *w = out->w;
      *h = out->h;
      SDL_FreeSurface(out);
    }
  }
  if (white) SDL_FreeSurface(white);
  if (black) SDL_FreeSurface(black);
  return texture;
}

int SubtitleOverlay::Draw(HVEXO movie, SDL_Renderer* renderer, uint32_t width, uint32_t height) {
  // The cues covering this frame, without the carriage returns of files written with them.
  std::vector<std::string> now;
  int32_t skip = 0;
  while (const char* cue = VexoCurrentSubtitle(movie, &skip, nullptr, nullptr)) {
    std::string text(cue);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty()) now.push_back(std::move(text));
  }
  // Keep the textures of cues still on screen; render the ones that just appeared.
  std::vector<Line> lines;
  for (std::string& text : now) {
    auto kept = std::find_if(shown_.begin(), shown_.end(), [&](const Line& l) { return l.texture && l.text == text; });
    if (kept != shown_.end()) {
      lines.push_back(*kept);
      kept->texture = nullptr;
      continue;
    }
    Line l;
    l.text = std::move(text);
    l.texture = Render(renderer, l.text, uint32_t(width * 9 / 10), &l.width, &l.height);
    if (l.texture) cues_shown_ += 1;
    lines.push_back(std::move(l));
  }
  Clear();
  shown_ = std::move(lines);
  // Stacked upwards from a margin above the bottom edge, the first cue lowest.
  int bottom = int(height) - int(height / 16);
  int drawn = 0;
  for (const Line& l : shown_) {
    if (!l.texture) continue;
    SDL_Rect at{(int(width) - l.width) / 2, bottom - l.height, l.width, l.height};
    SDL_RenderCopy(renderer, l.texture, nullptr, &at);
    bottom -= l.height;
    drawn += 1;
  }
  return drawn;
}

}  // namespace vexo_tool
