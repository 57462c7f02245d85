/*
 * Writes decoded pictures in two forms: an RGBA image compressed row by row through libpng, and
 * 4:2:0 planes copied unconverted into a stream behind a text header. The stream's header goes out
 * on construction, and if that fails every later frame is refused. The image writer opens and
 * closes its own file.
 */
#include "image_files.h"

#include <png.h>

#include <vector>

namespace vexo_tool {

bool WritePng(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height, size_t pitch) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here with a nonzero value; the block is then skipped
  // with ok still false, and the cleanup below runs either way.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<uint8_t*>(rgba + y * pitch));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose comes first so that the file is closed even after a failure, and an error while
  // flushing the last bytes also yields false.
  return std::fclose(file) == 0 && ok;
}

Y4mWriter::Y4mWriter(FILE* file, uint32_t width, uint32_t height, uint32_t rate, uint32_t divisor)
    : file_(file), width_(width), height_(height) {
  ok_ = file_ && std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", width, height, rate, divisor) > 0;
}

uint64_t Y4mWriter::FrameBytes(uint32_t width, uint32_t height) {
  // Odd sizes round up: a 5x3 picture has 3x2 chroma planes, so a frame takes 6 + 15 + 12 = 33
  // bytes, the 6 being the "FRAME\n" line.
  const uint64_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  return 6 + uint64_t(width) * height + 2 * cw * ch;
}

bool Y4mWriter::WriteFrame(const VexoPlane* planes) {
  if (!ok_ || std::fputs("FRAME\n", file_) < 0) return false;
  auto write_plane = [&](const VexoPlane& plane, uint32_t w, uint32_t h) {
    // Rows are written one by one because Pitch may exceed the width, and the padding must stay
    // out of the stream.
    for (uint32_t y = 0; y < h; ++y)
      if (std::fwrite(plane.Data + size_t(y) * plane.Pitch, 1, w, file_) != w) return false;
    return true;
  };
  uint32_t cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
  return write_plane(planes[VEXO_PLANE_Y], width_, height_) && write_plane(planes[VEXO_PLANE_CB], cw, ch) &&
         write_plane(planes[VEXO_PLANE_CR], cw, ch);
}

}  // namespace vexo_tool
