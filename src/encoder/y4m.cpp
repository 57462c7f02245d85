// Y4M reader.
#include "encoder/y4m.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexo::enc {

// file_ is null after a failed fopen, and fclose must not be given a null pointer.
Y4mReader::~Y4mReader() {
  if (file_) std::fclose(file_);
}

// Keeps the message in error_ and returns false, so callers can return its result directly.
bool Y4mReader::Fail(const std::string& message) {
  error_ = message;
  return false;
}

namespace {

// Reads one line (without the newline) of at most `limit` bytes; false at end of file.
bool ReadLine(std::FILE* f, std::string& line, size_t limit) {
  line.clear();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') return true;
    // A line longer than the limit also gives false, which bounds the memory used on input that
    // has no newlines.
    if (line.size() >= limit) return false;
    line.push_back(char(c));
  }
  // A last line that lacks its newline still counts; only an empty rest is the end of the file.
  return !line.empty();
}

}  // namespace

// Reads the stream header and leaves the file at the first frame, where Read continues. The header
// is a line such as "YUV4MPEG2 W640 H360 F30000:1001 C420jpeg", whose tokens may come in any
// order.
bool Y4mReader::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) return Fail("cannot read " + path + ": " + std::strerror(errno));
  std::string header;
  if (!ReadLine(file_, header, 4096) || header.rfind("YUV4MPEG2", 0) != 0)
    return Fail(path + " is not a Y4M file (no YUV4MPEG2 header)");
  // Applies when the header has no C token.
  std::string colour = "420";
  // Skips the 9 characters of "YUV4MPEG2".
  size_t pos = 9;
  while (pos < header.size()) {
    while (pos < header.size() && header[pos] == ' ') ++pos;
    size_t end = header.find(' ', pos);
    if (end == std::string::npos) end = header.size();
    const std::string tok = header.substr(pos, end - pos);
    pos = end;
    // Trailing spaces produce an empty token, for which substr(1) would throw.
    if (tok.empty()) continue;
    const std::string val = tok.substr(1);
    switch (tok[0]) {
      case 'W': width_ = uint32_t(std::strtoul(val.c_str(), nullptr, 10)); break;
      case 'H': height_ = uint32_t(std::strtoul(val.c_str(), nullptr, 10)); break;
      case 'F': {
        const size_t colon = val.find(':');
        if (colon != std::string::npos) {
          rateNum_ = uint32_t(std::strtoul(val.substr(0, colon).c_str(), nullptr, 10));
          rateDen_ = uint32_t(std::strtoul(val.substr(colon + 1).c_str(), nullptr, 10));
        }
        break;
      }
      case 'C': colour = val; break;
      default: break;  // interlacing, aspect and extensions are not needed
    }
  }
  // strtoul gives 0 for text without digits, so a missing or unreadable number after W or H ends
  // here too.
  if (width_ == 0 || height_ == 0) return Fail(path + " has zero-sized frames");
  if (width_ > 0x7FFF || height_ > 0x7FFF) return Fail(path + " has frames larger than 32767 pixels");
  // A rate with a zero on either side, such as F0:0, becomes 30 frames per second.
  if (rateNum_ == 0 || rateDen_ == 0) rateNum_ = 30, rateDen_ = 1;
  // These variants differ in where the chroma samples sit, not in plane sizes, so they are read
  // alike.
  if (colour == "420" || colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2") {
    chroma444_ = false;
  } else if (colour == "444") {
    chroma444_ = true;
  } else if (colour == "444alpha") {
    chroma444_ = true;
    alpha_ = true;
  } else {
    return Fail(path + ": unsupported colour space C" + colour + " (supported: 420, 444, 444alpha, 8-bit)");
  }
  return true;
}

// Reads one frame into pic, always as 4:2:0. The end of the stream returns false without setting
// error_, while failures go through Fail. After a failure pic may be partly overwritten.
bool Y4mReader::Read(Picture& pic) {
  if (!file_) return Fail("no Y4M file is open");
  std::string line;
  if (!ReadLine(file_, line, 4096)) {
    if (std::ferror(file_)) return Fail("cannot read " + path_);
    return false;  // end of stream
  }
  // Only the start is compared, because parameters may follow the word FRAME.
  if (line.rfind("FRAME", 0) != 0) return Fail(path_ + ": damaged frame header");
  // Chroma sizes round up: a 5x3 picture has 3x2 chroma samples.
  const uint32_t w = width_, h = height_, cw = (w + 1) / 2, ch = (h + 1) / 2;
  pic.width = w;
  pic.height = h;
  pic.y.resize(size_t(w) * h);
  auto readAll = [&](uint8_t* dst, size_t n) { return std::fread(dst, 1, n, file_) == n; };
  if (!readAll(pic.y.data(), pic.y.size())) return Fail(path_ + ": truncated frame");
  pic.cr.resize(size_t(cw) * ch);
  pic.cb.resize(size_t(cw) * ch);
  if (!chroma444_) {
    // Y4M stores Cb before Cr.
    if (!readAll(pic.cb.data(), pic.cb.size()) || !readAll(pic.cr.data(), pic.cr.size()))
      return Fail(path_ + ": truncated frame");
  } else {
    // Full-size chroma is read into one scratch plane, used for Cb first and then for Cr, and
    // halved in both directions.
    std::vector<uint8_t> full(size_t(w) * h);
    for (int plane = 0; plane < 2; ++plane) {
      if (!readAll(full.data(), full.size())) return Fail(path_ + ": truncated frame");
      std::vector<uint8_t>& dst = plane == 0 ? pic.cb : pic.cr;
      // 2x2 average (edge samples repeat when a size is odd).
      for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
          // With w = 5 the last column x = 2 has x0 = 4 and x1 = min(5, 4) = 4, so column 4 is
          // used twice instead of reading past the row.
          const uint32_t x0 = 2 * x, y0 = 2 * y, x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
          const uint32_t s = full[size_t(y0) * w + x0] + full[size_t(y0) * w + x1] + full[size_t(y1) * w + x0] +
                             full[size_t(y1) * w + x1];
          // Adding 2 rounds to nearest: samples 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2.
          dst[size_t(y) * cw + x] = uint8_t((s + 2) / 4);
        }
    }
    // Alpha follows both chroma planes and must be read even if unwanted, or the next frame header
    // would be looked for inside it.
    if (alpha_) {
      pic.alpha.resize(size_t(w) * h);
      if (!readAll(pic.alpha.data(), pic.alpha.size())) return Fail(path_ + ": truncated frame");
    }
  }
  return true;
}

}  // namespace vexo::enc
