// WAV reading and writing: RIFF chunks, the fmt chunk's checks, the data chunk.
#include "encoder/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "encoder/audio_encoder.h"

namespace vexo {
namespace {

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatExtensible = 0xFFFE;
// The RIFF size field stores 36 plus the data size in 32 bits, so this is the longest data for
// which that sum does not wrap.
constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - 36;

// Builds the value from single bytes, so neither the alignment of p nor the byte order of the host
// matters. The caller must have checked that the bytes exist.
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Returns false in every case, so a failed check can set its message and leave in one return
// statement. A null error is allowed; the destructor of WavFileWriter relies on that.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The result is 44 bytes long whatever the arguments are, which lets WavFileWriter write it once
// with zero data and later overwrite it in place.
std::vector<uint8_t> Header(uint32_t rate, uint32_t channels, uint32_t data_bytes) {
  std::vector<uint8_t> h;
  h.reserve(44);  // also keeps GCC 12 at -O3 from a false stringop-overflow warning
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
  Put32(h, 36 + data_bytes);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(h, 16);
  Put16(h, kFormatPcm);
  Put16(h, channels);
  Put32(h, rate);
  // Bytes per second: 48000 Hz stereo gives 48000 * 2 * 2 = 192000.
  Put32(h, rate * channels * 2);
  Put16(h, channels * 2);
  Put16(h, 16);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  Put32(h, data_bytes);
  return h;
}

}  // namespace

// Walks the chunks once to locate fmt and data, checks the format, and copies samples last.
// Because the output is reset at the start, a failed parse leaves it empty rather than half
// filled.
bool ParseWav(std::span<const uint8_t> bytes, WavAudio* out, std::string* error) {
  if (!out) return Fail(error, "no output given");
  *out = WavAudio{};
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return Fail(error, "not a WAV file (no RIFF/WAVE header)");
  const uint8_t* fmt = nullptr;
  uint32_t fmt_size = 0;
  const uint8_t* data = nullptr;
  uint64_t data_size = 0;
  size_t pos = 12;
  // pos is at most the size here, so the unsigned subtraction cannot wrap. Fewer than 8 leftover
  // bytes cannot hold a chunk header and are ignored.
  while (bytes.size() - pos >= 8) {
    const uint8_t* chunk = bytes.data() + pos;
    const uint32_t size = Get32(chunk + 4);
    const size_t left = bytes.size() - pos - 8;
    if (size > left) return Fail(error, "WAV chunk '" + std::string(reinterpret_cast<const char*>(chunk), 4) +
                                            "' runs past the end of the file");
    // The first fmt and the first data chunk count, in either order; repeats and other chunks are
    // stepped over.
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !fmt) {
      fmt = chunk + 8;
      fmt_size = size;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !data) {
      data = chunk + 8;
      data_size = size;
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: size 3 advances by 8
    // + 3 + 1 = 12.
    pos += 8 + size + (size & 1);
    // An odd last chunk may lack its pad byte, which puts pos one past the end; without this break
    // the subtraction in the loop condition would wrap to a huge value.
    if (pos > bytes.size()) break;
  }
  if (!fmt) return Fail(error, "WAV file has no fmt chunk");
  if (fmt_size < 16) return Fail(error, "WAV fmt chunk is too short");
  uint32_t format = Get16(fmt);
  if (format == kFormatExtensible) {
    // The sub-format GUID fills bytes 24 to 39 of the chunk, so a shorter one cannot hold it.
    if (fmt_size < 40) return Fail(error, "WAV fmt chunk is too short for the extensible format");
    format = Get16(fmt + 24);  // first bytes of the sub-format GUID
  }
  const uint32_t channels = Get16(fmt + 2), rate = Get32(fmt + 4), align = Get16(fmt + 12),
                 bits = Get16(fmt + 14);
  if (format != kFormatPcm)
    return Fail(error, "WAV must be PCM (format " + std::to_string(format) + ")");
  if (bits != 16) return Fail(error, "WAV must be 16-bit PCM (has " + std::to_string(bits) + " bits)");
  if (channels < 1 || channels > 2)
    return Fail(error, "WAV must be mono or stereo (has " + std::to_string(channels) + " channels)");
  if (rate < kAudioMinRate || rate > kAudioMaxRate)
    return Fail(error, "WAV sample rate " + std::to_string(rate) + " Hz is outside 11025-48000 Hz");
  // Together with the channel check this makes align 2 or 4, so the division below never sees
  // zero.
  if (align != channels * 2) return Fail(error, "WAV block alignment does not match 16-bit samples");
  if (!data) return Fail(error, "WAV file has no data chunk");
  // Ten bytes of stereo data give 10 / 4 = 2 frames, and the last 2 bytes stay unread.
  const uint64_t frames = data_size / align;  // a trailing partial sample frame is dropped
  out->Rate = rate;
  out->Channels = channels;
  out->Samples.resize(frames * channels);
  for (uint64_t i = 0; i < frames * channels; ++i)
    out->Samples[i] = int16_t(uint16_t(Get16(data + 2 * i)));
  return true;
}

bool ReadWavFile(const std::string& path, WavAudio* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return Fail(error, "cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) return Fail(error, "cannot read " + path);
  if (!ParseWav(bytes, out, error)) {
    // The parser does not know the path, so it is put in front of its message here.
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::vector<uint8_t> MakeWav(uint32_t rate, uint32_t channels, const int16_t* samples,
                             uint64_t frames) {
  // Longer input is cut at the size limit, rounded down to a multiple of 4 so that neither mono
  // nor stereo ends inside a sample frame.
  const uint64_t data_bytes = std::min<uint64_t>(frames * channels * 2, kMaxDataBytes & ~3u);
  std::vector<uint8_t> out = Header(rate, channels, uint32_t(data_bytes));
  out.reserve(out.size() + data_bytes);
  for (uint64_t i = 0; i < data_bytes / 2; ++i) Put16(out, uint16_t(samples[i]));
  return out;
}

bool WriteWavFile(const std::string& path, uint32_t rate, uint32_t channels,
                  const int16_t* samples, uint64_t frames, std::string* error) {
  const std::vector<uint8_t> bytes = MakeWav(rate, channels, samples, frames);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return Fail(error, "cannot create " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) return Fail(error, "cannot write " + path);
  return true;
}

WavFileWriter::~WavFileWriter() {
  if (file_) Close(nullptr);
}

// A file that is still open is finished first. If the header cannot be written, the new file stays
// open with failed_ set: Append then refuses, and Close or the destructor releases it.
bool WavFileWriter::Open(const std::string& path, uint32_t rate, uint32_t channels,
                         std::string* error) {
  if (file_) Close(nullptr);
  if (channels < 1 || channels > 2) return Fail(error, "WAV output must be mono or stereo");
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return Fail(error, "cannot create " + path);
  rate_ = rate;
  channels_ = channels;
  data_bytes_ = 0;
  failed_ = false;
  const std::vector<uint8_t> h = Header(rate, channels, 0);
  failed_ = std::fwrite(h.data(), 1, h.size(), file_) != h.size();
  return !failed_ || Fail(error, "cannot write " + path);
}

bool WavFileWriter::Append(const void* bytes, size_t count) {
  if (!file_ || failed_) return false;
  // A block that would pass the limit is refused whole, and the flag makes later appends and the
  // final Close fail as well.
  if (data_bytes_ + count > kMaxDataBytes) {
    failed_ = true;
    return false;
  }
  if (count < 2) return true;  // frames whose audio led the video add nothing
  // Samples are stored little-endian whatever the host.
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> le;
  le.reserve(count);
  // Stops before an odd last byte, so whole samples are written and counted.
  for (size_t i = 0; i + 1 < count; i += 2) {
    int16_t s;
    // The input is plain bytes and may be unaligned for int16_t, hence the copy.
    std::memcpy(&s, p + i, 2);
    Put16(le, uint16_t(s));
  }
  failed_ = std::fwrite(le.data(), 1, le.size(), file_) != le.size();
  data_bytes_ += le.size();
  return !failed_;
}

bool WavFileWriter::Close(std::string* error) {
  if (!file_) return Fail(error, "WAV output is not open");
  bool ok = !failed_;
  if (data_bytes_ & 1) ok = ok && std::fputc(0, file_) != EOF;
  const std::vector<uint8_t> h = Header(rate_, channels_, uint32_t(data_bytes_));
  // Replaces the placeholder header now that the data size is known. After an earlier failure this
  // step is skipped.
  ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  // fclose comes first in the expression so that it runs even after a failure; it can also report
  // buffered data that did not reach the file.
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  return ok || Fail(error, "cannot finish the WAV output");
}

}  // namespace vexo
